#pragma once

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::test {

#ifdef _WIN32
inline constexpr bool on_windows = true;
#else
inline constexpr bool on_windows = false;
#endif

// Skips the rest of the test on Windows, saying why it can only hold on POSIX.
#define TARNWICK_SKIP_ON_WINDOWS(why)                \
    do {                                             \
        if (::tarnwick::test::on_windows)            \
            GTEST_SKIP() << "POSIX only: " << (why); \
    } while (false)

// Skips the rest of the test where the real ffmpeg and ffprobe do not run (the Windows build,
// tested under wine, has no Windows build of them).
#define TARNWICK_SKIP_WITHOUT_REAL_FFMPEG()                                                    \
    do {                                                                                       \
        if (::tarnwick::test::on_windows)                                                      \
            GTEST_SKIP() << "needs the real ffmpeg/ffprobe, which have no Windows build here"; \
    } while (false)

// Whether this Windows program runs under wine (on Linux), not on Windows itself.
bool under_wine();

// Skips the rest of the test under wine, saying which of its shortcomings stands in the way (none
// that the program should work around: real Windows behaves).
#define TARNWICK_SKIP_UNDER_WINE(why)                       \
    do {                                                    \
        if (::tarnwick::test::under_wine())                 \
            GTEST_SKIP() << "wine, not Windows: " << (why); \
    } while (false)

// A temporary folder for one test, removed with its contents afterwards.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "tarnwick_test_");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or, with nothing, unsets) an environment variable for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Writes a file with the given contents and mode (0755 by default: a script a test can run; Windows
// has no mode bits).
void write_file(const std::filesystem::path& path, const std::string& contents,
                unsigned mode = 0755);
std::string read_file(const std::filesystem::path& path);

// The environment variable that names the system's folder for temporary files.
inline constexpr const char* temp_dir_variable = on_windows ? "TMP" : "TMPDIR";

// The permission bits of a file (on Windows what the file system reports: 0444 when read-only,
// else 0666, plus 0111 for every file).
unsigned mode_of(const std::filesystem::path& path);

// A program's file name on this system: Windows starts programs by their ".exe".
inline std::string program_file(const std::string& name) {
    return on_windows ? name + ".exe" : name;
}

// A path as UTF-8 text and back (the program's own conversion, platform/utf8_path.h).
std::string utf8(const std::filesystem::path& path);
std::filesystem::path path(const std::string& text);

// Whether a process with this id exists (on POSIX a zombie that is not reaped yet counts).
bool process_exists(long pid);

// Child processes of this process whose program is `name` ("ffmpeg"; on Windows "ffmpeg.exe"
// counts as "ffmpeg" too).
int child_processes_named(const std::string& name);

// Ends a process that a test left running (a grandchild); nothing when it is gone already.
void end_process(long pid);

// Points this program's own standard output and standard error at two new files for its
// lifetime (the streams children inherit), and back afterwards.
class ScopedStandardStreams {
public:
    ScopedStandardStreams(const std::filesystem::path& out, const std::filesystem::path& err);
    ~ScopedStandardStreams();
    ScopedStandardStreams(const ScopedStandardStreams&) = delete;
    ScopedStandardStreams& operator=(const ScopedStandardStreams&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// The names in a folder, sorted.
std::vector<std::string> sorted_names(const std::filesystem::path& folder);

// Runs a command line through /bin/sh and returns its exit status (for test set-up only; POSIX).
int shell(const std::string& command_line);

// The text in single quotes for /bin/sh, every quote in it escaped (POSIX).
std::string shell_quoted(const std::string& text);

// The parts of `text` between separators (an empty part between two separators is kept).
std::vector<std::string> split(const std::string& text, char separator);

// The exit status a child reports after ChildProcess::request_termination() and kill(): the
// signal's number negated on POSIX; on Windows the job ends with status 1 either way.
#ifdef _WIN32
inline constexpr int terminated_status = 1;
inline constexpr int killed_status = 1;
#else
inline constexpr int terminated_status = -SIGTERM;
inline constexpr int killed_status = -SIGKILL;
#endif

// Generates a media file with the real ffmpeg: `ffmpeg -y -loglevel error {args} {path}`.
// Fails the current test when ffmpeg fails.
void make_media(const std::filesystem::path& path, const std::string& ffmpeg_args);

// Runs a command line through /bin/sh and returns what it wrote on standard output.
std::string capture(const std::string& command_line);

// The real tools from the system's package, as absolute paths (found on PATH at start).
std::string real_ffmpeg();
std::string real_ffprobe();

// Writes `folder`/ffmpeg, a shell script that runs the real ffmpeg with its arguments, except that
// for a command naming `clip` (a clip the default path encodes, "segment_001.mp4") `commands` run
// first, with the arguments in "$@" (POSIX).
void write_ffmpeg_wrapper(const std::filesystem::path& folder, const std::string& clip,
                          const std::string& commands);
// Commands for it that make the real ffmpeg refuse the command: it is asked for an encoder that
// does not exist and says "Unknown encoder 'tarnwick_missing_encoder'".
inline constexpr const char* missing_encoder_commands =
    "for a do shift; [ \"$a\" = libx264 ] && a=tarnwick_missing_encoder; set -- \"$@\" \"$a\"; "
    "done";

// The duration of a media file's stream ("v:0" or "a:0") or of the format (""), via ffprobe.
double probe_duration(const std::filesystem::path& path, const std::string& stream = "");

// What a decoder gets from a file: the frames of its first video stream, and the samples of its
// first audio stream as 48 kHz mono (POSIX, the real ffmpeg).
std::size_t decoded_video_frames(const std::filesystem::path& path);
std::size_t decoded_audio_samples(const std::filesystem::path& path);

}  // namespace tarnwick::test
