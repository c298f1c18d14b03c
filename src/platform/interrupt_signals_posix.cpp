#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "platform/interrupt_signals.h"

namespace tarnwick::platform {

namespace {

constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP};

// Lock-free, so the signal handler may touch them.
std::atomic<int> interrupt_count{0};
std::atomic<int> first_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

std::atomic<bool> instance_exists{false};

// The self-pipe: the handler writes one byte, the waiting thread polls the read end.
int pipe_read_fd = -1;
std::atomic<int> pipe_write_fd{-1};

struct sigaction previous_actions[std::size(kCaught)];
struct sigaction previous_pipe_action;

void write_byte(int fd) {
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing else can be done in a handler anyway.
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

extern "C" void on_interrupt(int signal_number) {
    const int saved_errno = errno;
    int none = 0;
    first_signal.compare_exchange_strong(none, signal_number);
    interrupt_count.fetch_add(1);
    const int fd = pipe_write_fd.load();
    if (fd >= 0)
        write_byte(fd);
    errno = saved_errno;
}

}  // namespace

InterruptSignals::InterruptSignals() {
    if (instance_exists.exchange(true))
        throw std::logic_error("InterruptSignals already exists");
    int fds[2];
    // Close-on-exec: the tools this program starts must not inherit the pipe.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        instance_exists = false;
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    pipe_read_fd = fds[0];
    pipe_write_fd = fds[1];
    interrupt_count = 0;
    first_signal = 0;

    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // SA_RESTART keeps the rest of the program's blocking calls from failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kCaught); ++i) {
        // A signal ignored when the program started stays ignored, as shells expect: nohup
        // ignores SIGHUP, and a non-interactive shell starts its background jobs with SIGINT
        // ignored, so that closing the terminal or a Ctrl-C meant for the shell leaves the run
        // alone.
        ::sigaction(kCaught[i], nullptr, &previous_actions[i]);
        const bool ignored = (previous_actions[i].sa_flags & SA_SIGINFO) == 0 &&
                             previous_actions[i].sa_handler == SIG_IGN;
        if (!ignored)
            ::sigaction(kCaught[i], &action, nullptr);
    }

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previous_pipe_action);
}

InterruptSignals::~InterruptSignals() {
    for (std::size_t i = 0; i < std::size(kCaught); ++i)
        ::sigaction(kCaught[i], &previous_actions[i], nullptr);
    ::sigaction(SIGPIPE, &previous_pipe_action, nullptr);
    ::close(pipe_write_fd.exchange(-1));
    ::close(pipe_read_fd);
    pipe_read_fd = -1;
    instance_exists = false;
}

int InterruptSignals::wait(std::optional<std::chrono::milliseconds> timeout) {
    pollfd entry{pipe_read_fd, POLLIN, 0};
    const int timeout_ms = timeout ? static_cast<int>(timeout->count()) : -1;
    if (::poll(&entry, 1, timeout_ms) > 0) {
        char buffer[64];
        while (::read(pipe_read_fd, buffer, sizeof buffer) > 0) {
        }
    }
    return interrupt_count.load();
}

void InterruptSignals::wake() {
    const int fd = pipe_write_fd.load();
    if (fd >= 0)
        write_byte(fd);
}

int InterruptSignals::count() const {
    return interrupt_count.load();
}

int InterruptSignals::exit_status() const {
    const int signal_number = first_signal.load();
    return signal_number == 0 ? 0 : 128 + signal_number;
}

}  // namespace tarnwick::platform
