/*
 * Starts a program with fork and execve, its two output streams on pipes, and gathers what it
 * prints until it has ended. Waiting for a text and finishing share one step that polls both pipes
 * and appends to the same stored outcome, so output read while waiting is still in the final
 * result. The reaped flag keeps the process from being waited for or killed a second time, whether
 * finishing or destruction gets there first. The remaining helpers look up child processes in
 * /proc, so that tests can notice tools still running.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "cli/cli_process.h"

extern char** environ;

namespace tarnwick::test {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// Starts from the test's own environment without the overridden names, then adds the overrides
// that have a value. An override of nullopt is therefore dropped in the first loop and not put
// back, which unsets the variable.
std::vector<std::string> make_environment(
    const std::map<std::string, std::optional<std::string>>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        if (overrides.count(name) == 0)
            result.push_back(text);
    }
    for (const auto& [name, value] : overrides) {
        if (value)
            result.push_back(name + "=" + *value);
    }
    return result;
}

// The result points into `texts`, which must outlive it and stay unchanged. The closing null is
// how execve finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

CliProcess::CliProcess(const CliLaunch& launch) : own_group_(launch.own_process_group) {
    // Everything the child needs is built before fork, since allocating memory between fork and
    // exec is not async-signal-safe.
    std::vector<std::string> args = launch.argv;
    std::vector<std::string> env = make_environment(launch.env);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);
    std::string cwd = launch.cwd ? launch.cwd->string() : std::string();
    const std::vector<int> ignored = launch.ignored_signals;

    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the new program; the copies dup2 makes on
    // descriptors 1 and 2 do not inherit the flag and stay open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);

    pid_ = fork();
    if (pid_ < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (own_group_)
            setpgid(0, 0);
        for (int signal_number : ignored) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            // An ignored signal stays ignored across execve, whereas a handler would be reset.
            sigaction(signal_number, &ignore, nullptr);
        }
        dup2(null_fd, STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (own_group_)
        setpgid(pid_, pid_);  // also here, so the group exists before we signal it
    close(null_fd);
    // While the parent held a write end, reading would never reach the end of the stream.
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
}

long CliProcess::pid() const {
    return pid_;
}

CliProcess::~CliProcess() {
    kill_and_reap();
    if (out_fd_ >= 0)
        close(out_fd_);
    if (err_fd_ >= 0)
        close(err_fd_);
}

void CliProcess::kill_and_reap() {
    if (reaped_ || pid_ <= 0)
        return;
    // A negative number addresses the whole process group, so tools in it die too.
    kill(own_group_ ? -pid_ : pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    // Signal deaths become negative: SIGKILL, signal 9, gives -9.
    outcome_.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

bool CliProcess::read_some(milliseconds timeout) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    int open_count = (out_fd_ >= 0) + (err_fd_ >= 0);
    if (open_count == 0)
        return false;
    // A timeout also returns true, meaning only that the streams are not finished. poll skips
    // entries whose descriptor is -1, so a closed stream needs no special case.
    if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0)
        return true;
    std::string* targets[2] = {&outcome_.out, &outcome_.err};
    int* fd_fields[2] = {&out_fd_, &err_fd_};
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        char buffer[4096];
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            targets[i]->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(fds[i].fd);
            *fd_fields[i] = -1;
        }
    }
    return out_fd_ >= 0 || err_fd_ >= 0;
}

bool CliProcess::wait_for_text(const std::string& text, milliseconds limit) {
    auto deadline = steady_clock::now() + limit;
    // Searches all output so far, so a text split over two reads is found, and so is one printed
    // before the call.
    while (outcome_.out.find(text) == std::string::npos &&
           outcome_.err.find(text) == std::string::npos) {
        if (steady_clock::now() >= deadline)
            return false;
        if (!read_some(milliseconds(50)))
            return false;
    }
    return true;
}

CliOutcome CliProcess::finish(milliseconds limit) {
    auto deadline = steady_clock::now() + limit;
    // Reading between the checks keeps the program from blocking on a full pipe.
    while (!reaped_) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            outcome_.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        } else if (steady_clock::now() >= deadline) {
            kill_and_reap();
            outcome_.err += "\n[test: killed at the time limit]\n";
            // Replaces the -9 from the kill, so a timeout can be told from other deaths.
            outcome_.exit_status = -1000;
        } else if (!read_some(milliseconds(20))) {
            usleep(10000);  // both streams closed; the program is about to end
        }
    }
    // What is still in the pipes. A grandchild that outlived the program may hold them open,
    // so this does not wait for their ends for long.
    auto drain_deadline = steady_clock::now() + milliseconds(2000);
    while (steady_clock::now() < drain_deadline && read_some(milliseconds(20))) {
    }
    return outcome_;
}

namespace {

// The children of `process` ("self" or a number), from each of its threads' lists.
std::vector<pid_t> children_of(const std::string& process) {
    std::vector<pid_t> result;
    std::error_code ec;
    // With `ec`, a process that is already gone gives an empty range here instead of an exception.
    for (const auto& task : fs::directory_iterator("/proc/" + process + "/task", ec)) {
        std::ifstream in(task.path() / "children");
        pid_t pid;
        while (in >> pid)
            result.push_back(pid);
    }
    return result;
}

}  // namespace

std::vector<pid_t> own_children() {
    return children_of("self");
}

bool wait_for_a_tool(pid_t program, milliseconds limit) {
    for (auto deadline = steady_clock::now() + limit; steady_clock::now() < deadline;
         usleep(1000)) {
        if (!children_of(std::to_string(program)).empty())
            return true;
    }
    return false;
}

void kill_children(const std::vector<pid_t>& children) {
    for (pid_t pid : children) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

}  // namespace tarnwick::test
