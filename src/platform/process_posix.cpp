#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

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

// Owns a posix_spawn_file_actions_t / posix_spawnattr_t for the length of one start.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool have_actions = false;
    bool have_attributes = false;

    ~SpawnSetup() {
        if (have_actions)
            posix_spawn_file_actions_destroy(&actions);
        if (have_attributes)
            posix_spawnattr_destroy(&attributes);
    }
};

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

    bool send_signal(int signal_number) {
        std::lock_guard lock(state_mutex);
        if (reaped)
            return false;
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
                    ::kill(pid, SIGKILL);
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
    SpawnSetup setup;
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    auto fail = [&](int code) {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
        result.error = make_start_error(program, code);
        return std::move(result);
    };

    if (posix_spawn_file_actions_init(&setup.actions) != 0)
        return fail(ENOMEM);
    setup.have_actions = true;
    if (posix_spawnattr_init(&setup.attributes) != 0)
        return fail(ENOMEM);
    setup.have_attributes = true;

    if (mode == OutputMode::capture) {
        if (make_pipe(out_pipe) != 0 || make_pipe(err_pipe) != 0)
            return fail(errno);
        int rc = posix_spawn_file_actions_adddup2(&setup.actions, out_pipe[1], STDOUT_FILENO);
        if (rc == 0)
            rc = posix_spawn_file_actions_adddup2(&setup.actions, err_pipe[1], STDERR_FILENO);
        if (rc != 0)
            return fail(rc);
    }

    // The child starts with no blocked signals and with the default action for the signals a
    // GUI or a test runner commonly changes, whatever this thread has set up.
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal_number :
         {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2}) {
        sigaddset(&defaults, signal_number);
    }
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
    // Where available, only the three standard streams reach the child.
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
    if (mode == OutputMode::inherit) {
        posix_spawn_file_actions_addinherit_np(&setup.actions, STDOUT_FILENO);
        posix_spawn_file_actions_addinherit_np(&setup.actions, STDERR_FILENO);
    }
    posix_spawn_file_actions_addinherit_np(&setup.actions, STDIN_FILENO);
#endif
    posix_spawnattr_setsigmask(&setup.attributes, &empty_mask);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes, flags);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    // posix_spawn with a full path: the program is never handed to /bin/sh, even when the
    // system cannot run the file itself.
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, resolved->c_str(), &setup.actions, &setup.attributes, args.data(),
                           environ);
    if (rc != 0)
        return fail(rc);

    impl->pid = pid;
    impl->pidfd = open_pidfd(pid);
    if (mode == OutputMode::capture) {
        impl->out_sink = std::move(stdout_sink);
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        impl->out_fd = out_pipe[0];
        impl->err_fd = err_pipe[0];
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
