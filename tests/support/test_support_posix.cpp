/*
 * Gives tests throwaway folders, scoped changes to the environment and the output streams, process
 * checks and the real ffmpeg tools, using POSIX calls and /proc. The scoped classes change
 * process-wide state in their constructor and put it back in their destructor, so nested ones must
 * end in reverse order. The media helpers build a quoted command line, then run it through shell()
 * for its status or capture() for its output.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "support/test_support.h"

namespace tarnwick::test {

namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& prefix) {
    // mkdtemp overwrites the six X's in this buffer and creates the folder, so the string must be
    // writable and holds the real name afterwards.
    std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // Make everything removable first: tests create read-only and non-executable entries.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Emptying a folder takes write and search rights on it, and the next increment needs read
        // rights to descend into it. Links are left out because permissions() follows them and
        // would change a folder elsewhere.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied into a string at once, since setenv below may invalidate getenv's pointer.
    if (const char* old = std::getenv(name_.c_str()))
        previous_ = old;
    if (value) {
        setenv(name_.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (previous_) {
        setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

bool under_wine() {
    return false;
}

bool process_exists(long pid) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

void end_process(long pid) {
    // kill() reads 0 as the caller's own process group and -1 as all processes it may signal.
    if (pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

struct ScopedStandardStreams::Saved {
    int out = -1;
    int err = -1;
};

ScopedStandardStreams::ScopedStandardStreams(const fs::path& out, const fs::path& err)
    : saved_(std::make_unique<Saved>()) {
    // Text already buffered belongs to the old streams; unflushed, it would land in the new files.
    std::fflush(stdout);
    std::fflush(stderr);
    saved_->out = ::dup(STDOUT_FILENO);
    saved_->err = ::dup(STDERR_FILENO);
    // O_CLOEXEC stays with this descriptor: the copy dup2 makes at 1 or 2 lacks the flag, so
    // children inherit that one.
    const int out_file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err_file = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(out_file, STDOUT_FILENO);
    ::dup2(err_file, STDERR_FILENO);
    ::close(out_file);
    ::close(err_file);
}

ScopedStandardStreams::~ScopedStandardStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_->out, STDOUT_FILENO);
    ::dup2(saved_->err, STDERR_FILENO);
    ::close(saved_->out);
    ::close(saved_->err);
}

int shell(const std::string& command_line) {
    int status = std::system(command_line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

std::string which(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry in PATH means the current folder: "/a::/b" tries /a, then ".", then /b.
        fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return fs::absolute(candidate).string();
    }
    return "/usr/bin/" + name;
}

}  // namespace

std::string capture(const std::string& command_line) {
    std::string result;
    if (FILE* pipe = popen(command_line.c_str(), "r")) {
        std::array<char, 4096> buffer;
        std::size_t n;
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            result.append(buffer.data(), n);
        pclose(pipe);
    }
    return result;
}

std::string real_ffmpeg() {
    // Looked up once, so the first call must come while PATH still leads to the real tool; later
    // PATH changes have no effect.
    static const std::string path = which("ffmpeg");
    return path;
}

void write_ffmpeg_wrapper(const std::filesystem::path& folder, const std::string& clip,
                          const std::string& commands) {
    // The absolute path keeps the wrapper from finding itself on PATH, and exec lets ffmpeg take
    // over the shell's process id, so signals sent to the child reach it.
    write_file(folder / "ffmpeg",
               "#!/bin/sh\ncase \"$*\" in\n*" + clip + "*)\n" + commands + "\n;;\nesac\nexec " +
                   shell_quoted(real_ffmpeg()) + " \"$@\"\n",
               0755);
}

std::string real_ffprobe() {
    static const std::string path = which("ffprobe");
    return path;
}

void make_media(const fs::path& path, const std::string& ffmpeg_args) {
    std::string command = shell_quoted(real_ffmpeg()) + " -nostdin -y -loglevel error " +
                          ffmpeg_args + " " + shell_quoted(utf8(path));
    ASSERT_EQ(shell(command), 0) << command;
}

double probe_duration(const fs::path& path, const std::string& stream) {
    std::string command = shell_quoted(real_ffprobe()) + " -v error ";
    command += stream.empty() ? "-show_entries format=duration"
                              : "-select_streams " + stream + " -show_entries stream=duration";
    command += " -of default=noprint_wrappers=1:nokey=1 " + shell_quoted(utf8(path));
    std::string text = capture(command);
    try {
        // stod throws on empty text and on "N/A", which ffprobe prints for an unknown duration.
        return std::stod(text);
    } catch (const std::exception&) {
        return -1.0;
    }
}

int child_processes_named(const std::string& name) {
    int count = 0;
    const std::string own = std::to_string(getpid());
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream status(entry.path() / "status");
        std::string line, comm, ppid;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) {
                // Both labels are five characters long: in "Name:\tffmpeg" the search starts at
                // the tab and finds "ffmpeg". Linux cuts this name to 15 characters, so a longer
                // `name` matches nothing.
                comm = line.substr(line.find_first_not_of(" \t", 5));
            } else if (line.rfind("PPid:", 0) == 0) {
                ppid = line.substr(line.find_first_not_of(" \t", 5));
            }
        }
        if (comm == name && ppid == own) {
            ++count;
        }
    }
    return count;
}

std::size_t decoded_video_frames(const fs::path& path) {
    const std::string listing =
        capture(shell_quoted(real_ffmpeg()) + " -nostdin -v error -i " + shell_quoted(utf8(path)) +
                " -map 0:v:0 -f framecrc - 2>/dev/null");
    std::size_t frames = 0;
    for (const std::string& line : split(listing, '\n')) {
        if (!line.empty() && line.front() != '#')
            ++frames;
    }
    return frames;
}

std::size_t decoded_audio_samples(const fs::path& path) {
    // Mono s16le takes 2 bytes a sample, so one second is 96000 bytes and counts as 48000.
    return capture(shell_quoted(real_ffmpeg()) + " -nostdin -v error -i " +
                   shell_quoted(utf8(path)) + " -map 0:a:0 -ac 1 -ar 48000 -f s16le - 2>/dev/null")
               .size() /
           2;
}

}  // namespace tarnwick::test
