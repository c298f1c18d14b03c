#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

// Why a child could not be started. The tool locator treats "not found" and "permission
// denied" as "try the next name" and every other start error as a real failure.
enum class StartErrorKind { not_found, permission_denied, other };

struct StartError {
    StartErrorKind kind = StartErrorKind::other;
    int code = 0;  // errno on POSIX, GetLastError() on Windows
    std::string
        message;  // names the program and the OS error, e.g. "ffmpeg: No such file or directory"
};

// capture: stdout and stderr each go to a pipe of their own, drained together while waiting.
// inherit: both streams go wherever this program's own streams go. Standard input is never touched.
enum class OutputMode { capture, inherit };

// Takes a child's standard output as it arrives, as raw bytes (line breaks untouched), for output
// too large to collect. Called by wait_for() on the thread that waits, one piece at a time; an
// error it throws leaves wait_for() (the child keeps running until it is killed or destroyed).
// While the sink works the child may block on a full pipe, which is the back-pressure wanted.
using OutputSink = std::function<void(std::string_view bytes)>;

// One running (or finished) child process. Owns the child: the destructor kills and reaps a child
// that still runs, so no child and no pipe outlives this object.
//
// A child never outlives this program either. On Linux it gets a parent-death signal (SIGKILL),
// which fires when the thread that started it ends, so start children from a thread that lives
// as long as they may run. On Windows each child runs in a job object of its own together with
// everything it starts: ending the child, destroying this object or the end of this program
// (however it ends) ends them all. On POSIX each child leads a process group of its own: a Ctrl-C
// at the terminal reaches only this program, and termination reaches whatever the child started.
// The child starts with no blocked signals, default signal dispositions (terminal reads and mode
// changes from its background group fail instead of stopping it) and only the three standard
// streams open.
//
// Thread safety: wait_for() is for one thread (the owner); request_termination() and kill() may be
// called from any thread at any time, also while wait_for() runs, and never act on a reaped child.
class ChildProcess {
public:
    struct StartResult {
        std::unique_ptr<ChildProcess> child;  // set on success
        StartError error;                     // meaningful when child is null
    };

    // Starts argv[0] with the remaining arguments, without a shell. A bare name (no directory
    // separator) is resolved the way the OS resolves program names (PATH on POSIX; on Windows the
    // application directory, the current directory, the system folders, then PATH, adding ".exe").
    // On Windows the child gets no console window, and an argument that is not valid UTF-8 is a
    // start error.
    static StartResult start(const std::vector<std::string>& argv, OutputMode mode);
    // The same; in capture mode a non-empty `stdout_sink` takes the standard output instead of
    // stdout_text() (which then stays empty). Standard error is collected as usual.
    static StartResult start(const std::vector<std::string>& argv, OutputMode mode,
                             OutputSink stdout_sink);

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits for the child to end, draining both pipes in capture mode. Returns the exit status
    // (a child ended by signal N reports -N) once the child has ended and its pipes are read to
    // their ends, or nothing when the timeout ran out first. May be called again after a timeout.
    // Throws std::system_error if reading the pipes or waiting fails.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);

    // SIGTERM to the child's process group on POSIX; on Windows the child's job is terminated,
    // the child and everything it started (the child then reports exit status 1). Returns false
    // when the child has already been reaped (nothing is sent) or the OS refused.
    bool request_termination();
    // SIGKILL to the child's process group on POSIX, the same termination of the job on Windows.
    // Same return rule.
    bool kill();

    // Captured output so far, as bytes (UTF-8 on Linux), with CRLF and lone CR turned into "\n".
    std::string stdout_text() const;
    std::string stderr_text() const;

    // True once wait_for() has returned the exit status.
    bool finished() const;
    // The OS's process id (kept after the child has ended).
    long pid() const;

    struct Impl;

private:
    explicit ChildProcess(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The outcome of run_to_completion(): used by the version probes.
struct RunOutcome {
    std::optional<StartError> start_error;  // set when the child could not start
    bool timed_out = false;                 // the child was killed at the time-out
    int exit_status = 0;                    // valid when started and not timed out
    std::string out;                        // captured stdout (normalised line breaks)
    std::string err;                        // captured stderr (normalised line breaks)
};

// Starts argv with captured output and waits at most `timeout`; a child still running then is
// killed and reaped before this returns. Errors while waiting throw std::system_error.
RunOutcome run_to_completion(const std::vector<std::string>& argv,
                             std::chrono::milliseconds timeout);

// Turns CRLF pairs and lone CRs into "\n".
std::string normalize_line_breaks(std::string_view bytes);

// The file that ChildProcess::start would run for `name`, or nothing when no such program is
// found. A name with a directory part is returned as it is when that file exists. A bare name is
// looked up the way the OS looks up program names: on POSIX each directory of PATH in turn (an
// empty entry meaning the current directory), taking the first regular file the user may execute;
// on Windows the application directory, the current directory, the system folders, then PATH,
// adding ".exe" to a name without an extension.
std::optional<std::string> find_program_in_path(const std::string& name);

}  // namespace tarnwick::platform
