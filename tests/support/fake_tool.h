#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_facts.h"

namespace tarnwick::test {

// What a fake tool does when it is run: write these texts, then exit with the status (or hang
// until killed). Every run appends its own path as one line to `run_log` when set (on POSIX the
// path it was started by, $0; on Windows its full path) and its arguments to `args_log` (see
// read_args_log), and once it has written its output, its process id to `pid_file`.
struct FakeTool {
    std::string out;
    std::string err;
    int status = 0;
    bool hang = false;
    // A hanging run that does not stop when asked to (SIGTERM and SIGINT ignored), only when
    // killed. POSIX only: on Windows a tool is ended only by being killed, so every hanging run
    // is like this.
    bool deaf_to_stop = false;
    // How long a run waits, once it has written its logs, before it writes its output: a tool
    // that is slow to answer, as on a busy machine or under a virus scanner's first look.
    int delay_ms = 0;
    std::optional<std::filesystem::path> run_log;
    std::optional<std::filesystem::path> args_log;
    std::optional<std::filesystem::path> pid_file;
    // When set, a run whose only argument is "-version" writes this to standard output and exits
    // with 0, and does nothing else (no log either): a tool that passes the locator's probe and
    // then behaves as above.
    std::optional<std::string> version;
};

// The contents of a program file that behaves as `tool`: on POSIX a /bin/sh script that runs as a
// single process (a hanging one execs sleep), so killing it leaves nothing behind; on Windows a
// copy of the fake_tool program with the behaviour appended, so copies of the file (an installed
// one, an archive member) behave alike.
std::string fake_tool_contents(const FakeTool& tool);

// Writes the fake tool at `path` with the given mode (no mode bits on Windows).
void write_fake_tool(const std::filesystem::path& path, const FakeTool& tool, unsigned mode = 0755);

// A fake tool that writes the texts and exits with the status, and one that writes `out` and
// then hangs until it is killed.
FakeTool tool_writing(std::string out, std::string err = "", int status = 0);
FakeTool hanging_tool(std::string out = "");
// A fake ffmpeg that passes the version probe only after `delay_ms`.
FakeTool slow_ffmpeg(int delay_ms, std::optional<std::filesystem::path> run_log = std::nullopt);

// A fake ffmpeg that passes the version probe, and one of ffprobe.
FakeTool fake_ffmpeg(std::optional<std::filesystem::path> run_log = std::nullopt);
FakeTool fake_ffprobe(std::optional<std::filesystem::path> run_log = std::nullopt);

// An executable file that the system cannot start as a program (not a known binary format).
void write_unstartable_file(const std::filesystem::path& path);

// The lines of a run log, empty when no run wrote to it.
std::vector<std::string> read_run_log(const std::filesystem::path& run_log);

// The arguments of each run that wrote to an argument log, in order.
std::vector<std::vector<std::string>> read_args_log(const std::filesystem::path& args_log);

// OS facts for a family: the given OS name ("Windows", "Darwin", "Linux", "FreeBSD"), home and
// application directories, and an environment given as a map (unset when missing).
platform::OsFacts facts_for(const std::string& os_name, const std::filesystem::path& home,
                            const std::filesystem::path& app_dir,
                            std::map<std::string, std::string> env = {});

// Changes the working directory for its lifetime.
class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const std::filesystem::path& path);
    ~ScopedWorkingDirectory();
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace tarnwick::test
