#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/process.h"
#else
#include <sys/types.h>
#endif

namespace tarnwick::test {

struct CliOutcome {
    int exit_status = -1000;  // the exit status, or -N when ended by signal N
    std::string out;
    std::string err;
    std::string all() const { return out + err; }
};

// Options for starting a program under test.
struct CliLaunch {
    std::vector<std::string> argv;                          // argv[0] is the program path
    std::map<std::string, std::optional<std::string>> env;  // overrides; nothing unsets
    std::optional<std::filesystem::path> cwd;
    bool own_process_group = false;  // so a signal to the group does not reach the test (POSIX)
    // Signals the program starts with ignored, as nohup and a shell's background jobs do (POSIX).
    std::vector<int> ignored_signals;
};

// A child program (usually tarnwick-cli) with standard input on /dev/null and both output streams
// captured. Killed (with its process group, if it has one) and reaped when destroyed. On Windows
// it runs through the program's own ChildProcess, in a job with everything it starts, and gets
// the environment and working folder by inheritance.
class CliProcess {
public:
    explicit CliProcess(const CliLaunch& launch);
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    long pid() const;

    // Reads output until `text` shows up in standard output or standard error; false when the
    // program ended or the time limit ran out first.
    bool wait_for_text(const std::string& text, std::chrono::milliseconds limit);

    // Reads both streams to their ends and reaps the program; kills it at the limit.
    CliOutcome finish(std::chrono::milliseconds limit);

private:
#ifdef _WIN32
    std::unique_ptr<platform::ChildProcess> child_;
    CliOutcome outcome_;
#else
    bool read_some(std::chrono::milliseconds timeout);  // false at end of both streams
    void kill_and_reap();

    long pid_ = -1;
    bool own_group_ = false;
    int out_fd_ = -1;
    int err_fd_ = -1;
    CliOutcome outcome_;
    bool reaped_ = false;
#endif
};

// Runs tarnwick-cli with `args` to its end (60 s limit).
CliOutcome run_cli(const std::vector<std::string>& args,
                   const std::map<std::string, std::optional<std::string>>& env = {},
                   const std::optional<std::filesystem::path>& cwd = std::nullopt);

// Names in `folder` that start with "silence_remover_" (leftover work directories).
std::vector<std::string> leftover_work_dirs(const std::filesystem::path& folder);

#ifndef _WIN32
// Children of this test process. A test that makes itself a subreaper (PR_SET_CHILD_SUBREAPER)
// sees here a tool that tarnwick-cli left orphaned, instead of it vanishing into init.
std::vector<pid_t> own_children();

// Kills and reaps the given children, so one failure does not spill into other tests.
void kill_children(const std::vector<pid_t>& children);

// Waits until `program` has started a child of its own (a tool) that is still running; false
// after `limit`. A test that stops a run "while a tool runs" waits for this, not for a while:
// on a fast machine a step can end within any fixed wait.
bool wait_for_a_tool(pid_t program, std::chrono::milliseconds limit);
#endif

// Names in `folder` of temporary outputs (".out.tarnwick-k3j9x2aa.mp4") left behind.
std::vector<std::string> leftover_staged_outputs(const std::filesystem::path& folder);

}  // namespace tarnwick::test
