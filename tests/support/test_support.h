#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::test {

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

// Writes a file with the given contents and mode (0755 by default: a script a test can run).
void write_file(const std::filesystem::path& path, const std::string& contents,
                unsigned mode = 0755);
std::string read_file(const std::filesystem::path& path);

// `text` as one word for /bin/sh: in single quotes, each ' written as '\''.
std::string shell_quoted(const std::string& text);

// The permission bits of a file (stat's mode & 07777).
unsigned file_mode(const std::filesystem::path& path);

// The names in a folder, sorted.
std::vector<std::string> sorted_names(const std::filesystem::path& folder);

// Runs a command line through /bin/sh and returns its exit status (for test set-up only).
int shell(const std::string& command_line);

// Generates a media file with the real ffmpeg: `ffmpeg -y -loglevel error {args} {path}`.
// Fails the current test when ffmpeg fails.
void make_media(const std::filesystem::path& path, const std::string& ffmpeg_args);

// Runs a command line through /bin/sh and returns what it wrote on standard output.
std::string capture(const std::string& command_line);

// The real tools from the system's package, as absolute paths (found on PATH at start).
std::string real_ffmpeg();
std::string real_ffprobe();

// The duration of a media file's stream ("v:0" or "a:0") or of the format (""), via ffprobe.
double probe_duration(const std::filesystem::path& path, const std::string& stream = "");

}  // namespace tarnwick::test
