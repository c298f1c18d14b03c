#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/line_breaks.h"
#include "platform/process.h"

extern char** environ;

namespace tarnwick::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long the pipes are still read after the child has been reaped: a grandchild that inherited
// them may keep them open long after the child itself has gone.
constexpr auto kDrainGrace = std::chrono::milliseconds(250);

std::system_error os_error(int code, const std::string& what) {
    return std::system_error(code, std::generic_category(), what);
}

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// A pipe whose two ends are closed on exec, so that no other child started meanwhile by another
// thread inherits them.
int make_pipe(int fds[2]) {
#if defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
    return ::pipe2(fds, O_CLOEXEC);
#else
    if (::pipe(fds) != 0)
        return -1;
    for (int i = 0; i < 2; ++i)
        ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    return 0;
#endif
}

int open_pidfd(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
#else
    (void)pid;
    return -1;
#endif
}

bool is_executable_file(const std::string& path, int& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = errno;
        return false;
    }
    if (!S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0) {
        error = EACCES;
        return false;
    }
    return true;
}

// Looks a program up as execvp() does. On failure `error` is ENOENT when nothing of that name
// exists and EACCES when something exists that may not be executed.
std::optional<std::string> resolve_program(const std::string& name, int& error) {
    error = ENOENT;
    if (name.empty())
        return std::nullopt;
    if (name.find('/') != std::string::npos)
        return name;

    std::string search;
    if (const char* path = std::getenv("PATH")) {
        search = path;
    } else {
        std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
        if (size > 0) {
            search.resize(size);
            ::confstr(_CS_PATH, search.data(), size);
            search.resize(size - 1);
        } else {
            search = "/bin:/usr/bin";
        }
    }

    bool denied = false;
    std::size_t begin = 0;
    while (true) {
        std::size_t end = search.find(':', begin);
        std::string dir = search.substr(begin, end == std::string::npos ? end : end - begin);
        std::string candidate = dir.empty() ? name : dir + "/" + name;
        int candidate_error = 0;
        if (is_executable_file(candidate, candidate_error)) {
            return dir.empty() ? "./" + name : candidate;
        }
        if (candidate_error == EACCES)
            denied = true;
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    error = denied ? EACCES : ENOENT;
    return std::nullopt;
}

StartError make_start_error(const std::string& program, int code) {
    StartError error;
    error.code = code;
    error.kind = code == ENOENT   ? StartErrorKind::not_found
                 : code == EACCES ? StartErrorKind::permission_denied
                                  : StartErrorKind::other;
    error.message = program + ": " + std::strerror(code);
    return error;
}

// Pipes and the exec-error pipe must not take the numbers of the standard streams: if this program
// runs with one of them closed, a new pipe would get its number and the child's dup2 onto it would
// be a no-op that keeps the close-on-exec flag.
int make_pipe_above_streams(int fds[2]) {
    if (make_pipe(fds) != 0)
        return -1;
    for (int i = 0; i < 2; ++i) {
        if (fds[i] > STDERR_FILENO)
            continue;
        int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        int error = errno;
        ::close(fds[i]);
        if (moved < 0) {
            ::close(fds[1 - i]);
            errno = error;
            return -1;
        }
        fds[i] = moved;
    }
    return 0;
}

// Everything the child does between fork and exec, with values computed before the fork: only
// async-signal-safe calls happen in the child.
struct ChildSetup {
    const char* program = nullptr;
    char* const* argv = nullptr;
    int out_write = -1;     // capture mode: becomes the child's stdout
    int err_write = -1;     // capture mode: becomes the child's stderr
    int status_write = -1;  // receives errno when the child cannot run the program
    pid_t parent = 0;
    int highest_fd = 0;  // where closing descriptors one by one stops, if it must
};

void close_descriptors_except(int keep, int highest) {
#if defined(__linux__)
    const bool below_closed =
        keep == STDERR_FILENO + 1 ||
        ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(keep - 1), 0) == 0;
    if (below_closed && ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0) == 0)
        return;
#endif
    for (int fd = STDERR_FILENO + 1; fd <= highest; ++fd) {
        if (fd != keep)
            ::close(fd);
    }
}

// Linux: the child is killed when the thread that started it ends (with this program, unless
// another thread started it), even by SIGKILL. The parent may already be gone when this runs.
bool tie_to_parent(pid_t parent) {
#if defined(__linux__)
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return false;
    return ::getppid() == parent;
#else
    (void)parent;
    return true;
#endif
}

[[noreturn]] void fail_in_child(int status_write, int code) {
    while (::write(status_write, &code, sizeof code) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

[[noreturn]] void run_child(const ChildSetup& setup) {
    // A process group of its own: a Ctrl-C at the terminal reaches only this program, which then
    // decides how the tool ends; and one signal reaches everything the tool starts.
    ::setpgid(0, 0);
    if (!tie_to_parent(setup.parent))
        fail_in_child(setup.status_write, ESRCH);

    // Default dispositions for every signal, except that terminal reads and mode changes from
    // this background group fail instead of stopping the tool (ffmpeg sets the terminal up when
    // its standard input is one).
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (signal_number == SIGKILL || signal_number == SIGSTOP)
            continue;
        action.sa_handler =
            signal_number == SIGTTIN || signal_number == SIGTTOU ? SIG_IGN : SIG_DFL;
        ::sigaction(signal_number, &action, nullptr);  // fails harmlessly for reserved numbers
    }

    if (setup.out_write >= 0 && ::dup2(setup.out_write, STDOUT_FILENO) < 0)
        fail_in_child(setup.status_write, errno);
    if (setup.err_write >= 0 && ::dup2(setup.err_write, STDERR_FILENO) < 0)
        fail_in_child(setup.status_write, errno);
    // Only the three standard streams reach the tool (the status pipe closes on exec).
    close_descriptors_except(setup.status_write, setup.highest_fd);

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // execve with a full path: the program is never handed to /bin/sh, even when the system
    // cannot run the file itself.
    ::execve(setup.program, setup.argv, environ);
    fail_in_child(setup.status_write, errno);
}

// Blocks every signal in the calling thread for its lifetime, so that no handler of this program
// runs in the child before the child has reset the dispositions.
class AllSignalsBlocked {
public:
    AllSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous_);
    }
    ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

int highest_descriptor() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 65535;
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20)) - 1;
}

}  // namespace

struct ChildProcess::Impl {
    pid_t pid = -1;
    int pidfd = -1;
    int out_fd = -1;
    int err_fd = -1;

    // Guards `reaped`: a signal is sent only while this lock shows the child unreaped, and the
    // child is reaped only under it, so a signal never reaches a recycled process id.
    mutable std::mutex state_mutex;
    bool reaped = false;
    int status = 0;
    std::optional<Clock::time_point> reaped_at;

    // Guards the captured text, which other threads may read while the owner waits.
    mutable std::mutex output_mutex;
    std::string out_text;
    std::string err_text;
    LineBreakNormalizer out_normalizer;
    LineBreakNormalizer err_normalizer;
    OutputSink out_sink;  // when set, takes standard output instead of out_text

    std::atomic<bool> done{false};

    // The signal goes to the child's process group, so whatever the tool started gets it too.
    // A child that has left its group is signalled on its own.
    bool send_signal(int signal_number) {
        std::lock_guard lock(state_mutex);
        if (reaped)
            return false;
        return signal_group(signal_number);
    }

    bool signal_group(int signal_number) const {
        if (::kill(-pid, signal_number) == 0)
            return true;
        return ::kill(pid, signal_number) == 0;
    }

    // Reaps the child if it has ended. Returns true once it is reaped.
    bool try_reap() {
        std::lock_guard lock(state_mutex);
        if (reaped)
            return true;
        int raw = 0;
        pid_t result;
        do {
            result = ::waitpid(pid, &raw, WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result < 0)
            throw os_error(errno, "waitpid " + std::to_string(pid));
        if (result == 0)
            return false;
        reaped = true;
        reaped_at = Clock::now();
        status = WIFSIGNALED(raw) ? -WTERMSIG(raw) : WIFEXITED(raw) ? WEXITSTATUS(raw) : raw;
        return true;
    }

    // Reads what one pipe holds now. Closes it at its end.
    void read_pipe(int& fd, bool is_out) {
        std::array<char, 65536> buffer;
        while (fd >= 0) {
            ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n > 0) {
                const std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
                if (is_out && out_sink) {
                    out_sink(bytes);
                } else {
                    std::lock_guard lock(output_mutex);
                    if (is_out) {
                        out_normalizer.append(bytes, out_text);
                    } else {
                        err_normalizer.append(bytes, err_text);
                    }
                }
                if (static_cast<std::size_t>(n) < buffer.size())
                    return;
                continue;
            }
            if (n == 0) {
                close_fd(fd);
                return;
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            throw os_error(errno, "reading the output of process " + std::to_string(pid));
        }
    }

    bool pipes_open() const { return out_fd >= 0 || err_fd >= 0; }

    std::optional<int> wait_for(std::chrono::milliseconds timeout) {
        if (done)
            return status;
        const auto deadline = Clock::now() + timeout;
        auto slice = std::chrono::milliseconds(1);
        bool polled = false;  // even a zero timeout reads what the pipes hold
        while (true) {
            bool is_reaped = try_reap();
            if (is_reaped) {
                // Whatever the child left in the pipes is read; a pipe that a grandchild still
                // holds open is given up after a short grace.
                if (pipes_open() && Clock::now() >= *reaped_at + kDrainGrace) {
                    poll_pipes(std::chrono::milliseconds(0));
                    close_fd(out_fd);
                    close_fd(err_fd);
                }
                if (!pipes_open()) {
                    close_fd(pidfd);
                    done = true;
                    return status;
                }
            }

            auto now = Clock::now();
            if (now >= deadline && polled)
                return std::nullopt;
            std::chrono::milliseconds wait(0);
            if (now < deadline) {
                wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                       std::chrono::milliseconds(1);
            }
            if (is_reaped) {
                auto grace_left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      *reaped_at + kDrainGrace - now) +
                                  std::chrono::milliseconds(1);
                wait = std::min(wait, grace_left);
            } else if (pidfd < 0) {
                // Without a process descriptor the end of the child is noticed by polling.
                wait = std::min(wait, slice);
                slice = std::min(slice * 2, std::chrono::milliseconds(25));
            }
            poll_pipes(std::max(wait, std::chrono::milliseconds(0)));
            polled = true;
        }
    }

    // Waits up to `wait` for output or for the child's end, reading whatever arrives.
    void poll_pipes(std::chrono::milliseconds wait) {
        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        int out_index = -1, err_index = -1;
        if (out_fd >= 0) {
            out_index = static_cast<int>(count);
            fds[count++] = {out_fd, POLLIN, 0};
        }
        if (err_fd >= 0) {
            err_index = static_cast<int>(count);
            fds[count++] = {err_fd, POLLIN, 0};
        }
        bool watch_child = pidfd >= 0 && !is_reaped_locked();
        if (watch_child)
            fds[count++] = {pidfd, POLLIN, 0};
        if (count == 0) {
            std::this_thread::sleep_for(wait);
            return;
        }
        int ready =
            ::poll(fds.data(), count,
                   static_cast<int>(std::min<long long>(wait.count(), 1000LL * 60 * 60 * 24)));
        if (ready < 0) {
            if (errno == EINTR)
                return;
            throw os_error(errno, "waiting for process " + std::to_string(pid));
        }
        if (out_index >= 0 && fds[out_index].revents != 0)
            read_pipe(out_fd, true);
        if (err_index >= 0 && fds[err_index].revents != 0)
            read_pipe(err_fd, false);
    }

    bool is_reaped_locked() const {
        std::lock_guard lock(state_mutex);
        return reaped;
    }

    ~Impl() {
        if (pid > 0) {
            bool running;
            {
                std::lock_guard lock(state_mutex);
                running = !reaped;
                if (running)
                    signal_group(SIGKILL);
            }
            if (running) {
                int raw = 0;
                while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
                }
            }
        }
        close_fd(out_fd);
        close_fd(err_fd);
        close_fd(pidfd);
    }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChildProcess::~ChildProcess() = default;

ChildProcess::StartResult ChildProcess::start(const std::vector<std::string>& argv, OutputMode mode,
                                              OutputSink stdout_sink) {
    StartResult result;
    if (argv.empty()) {
        result.error.kind = StartErrorKind::other;
        result.error.code = EINVAL;
        result.error.message = "no program to start";
        return result;
    }
    const std::string& program = argv[0];

    int resolve_error = 0;
    std::optional<std::string> resolved = resolve_program(program, resolve_error);
    if (!resolved) {
        result.error = make_start_error(program, resolve_error);
        return result;
    }

    auto impl = std::make_unique<Impl>();
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int status_pipe[2] = {-1, -1};
    auto close_pipes = [&] {
        for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1], &status_pipe[0],
                        &status_pipe[1]})
            close_fd(*fd);
    };
    auto fail = [&](int code) {
        close_pipes();
        result.error = make_start_error(program, code);
        return std::move(result);
    };

    if (mode == OutputMode::capture &&
        (make_pipe_above_streams(out_pipe) != 0 || make_pipe_above_streams(err_pipe) != 0))
        return fail(errno);
    if (make_pipe_above_streams(status_pipe) != 0)
        return fail(errno);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    ChildSetup setup;
    setup.program = resolved->c_str();
    setup.argv = args.data();
    setup.out_write = out_pipe[1];
    setup.err_write = err_pipe[1];
    setup.status_write = status_pipe[1];
    setup.parent = ::getpid();
    setup.highest_fd = highest_descriptor();

    pid_t pid = -1;
    {
        AllSignalsBlocked blocked;
        pid = ::fork();
        if (pid == 0)
            run_child(setup);
    }
    if (pid < 0)
        return fail(errno);
    // Also here, so the group exists before this program signals it. Fails harmlessly when the
    // child has already done it and run the program.
    ::setpgid(pid, pid);
    close_fd(status_pipe[1]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);

    // The status pipe closes on a successful exec; otherwise the child sends errno first.
    int child_error = 0;
    ssize_t got;
    do {
        got = ::read(status_pipe[0], &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    close_fd(status_pipe[0]);
    if (got > 0) {
        int raw = 0;
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        return fail(got == static_cast<ssize_t>(sizeof child_error) ? child_error : EIO);
    }

    impl->pid = pid;
    impl->pidfd = open_pidfd(pid);
    if (mode == OutputMode::capture) {
        impl->out_sink = std::move(stdout_sink);
        impl->out_fd = std::exchange(out_pipe[0], -1);
        impl->err_fd = std::exchange(err_pipe[0], -1);
        ::fcntl(impl->out_fd, F_SETFL, ::fcntl(impl->out_fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(impl->err_fd, F_SETFL, ::fcntl(impl->err_fd, F_GETFL) | O_NONBLOCK);
    }
    result.child.reset(new ChildProcess(std::move(impl)));
    return result;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    return impl_->wait_for(timeout);
}

bool ChildProcess::request_termination() {
    return impl_->send_signal(SIGTERM);
}

bool ChildProcess::kill() {
    return impl_->send_signal(SIGKILL);
}

std::string ChildProcess::stdout_text() const {
    std::lock_guard lock(impl_->output_mutex);
    return impl_->out_text;
}

std::string ChildProcess::stderr_text() const {
    std::lock_guard lock(impl_->output_mutex);
    return impl_->err_text;
}

bool ChildProcess::finished() const {
    return impl_->done;
}

long ChildProcess::pid() const {
    return static_cast<long>(impl_->pid);
}

std::optional<std::string> find_program_in_path(const std::string& name) {
    int error = 0;
    std::optional<std::string> found = resolve_program(name, error);
    if (found && name.find('/') != std::string::npos) {
        struct stat info {};
        if (::stat(found->c_str(), &info) != 0)
            return std::nullopt;
    }
    return found;
}

}  // namespace tarnwick::platform
