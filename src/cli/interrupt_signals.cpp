#include "cli/interrupt_signals.h"

#include <atomic>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <condition_variable>
#include <mutex>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tarnwick::cli {

namespace {

constexpr int forced_exit_status = 130;

// Lock-free, so the signal handler may touch it.
std::atomic<int> interrupt_count{0};
static_assert(std::atomic<int>::is_always_lock_free);

std::atomic<bool> instance_exists{false};

}  // namespace

#ifdef _WIN32

namespace {

std::mutex wake_mutex;
std::condition_variable wake_condition;
bool wake_pending = false;

// Runs on a thread of its own that the system starts for the event, so it may lock and notify.
BOOL WINAPI console_handler(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            break;
        default:
            return FALSE;
    }
    if (interrupt_count.fetch_add(1) + 1 >= 2) {
        static const char message[] = "\nInterrupted again: quitting at once.\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, static_cast<DWORD>(sizeof message - 1),
                  &written, nullptr);
        ExitProcess(static_cast<UINT>(forced_exit_status));
    }
    {
        std::lock_guard lock(wake_mutex);
        wake_pending = true;
    }
    wake_condition.notify_all();
    if (event == CTRL_CLOSE_EVENT) {
        // The system ends the process as soon as this handler returns (or after its grace of a
        // few seconds): wait here so the cancelled run can remove its files and return from main.
        Sleep(INFINITE);
    }
    return TRUE;
}

}  // namespace

InterruptSignals::InterruptSignals() {
    if (instance_exists.exchange(true))
        throw std::logic_error("InterruptSignals already exists");
    interrupt_count = 0;
    wake_pending = false;
    if (!SetConsoleCtrlHandler(console_handler, TRUE)) {
        instance_exists = false;
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "SetConsoleCtrlHandler");
    }
}

InterruptSignals::~InterruptSignals() {
    SetConsoleCtrlHandler(console_handler, FALSE);
    instance_exists = false;
}

int InterruptSignals::wait(std::optional<std::chrono::milliseconds> timeout) {
    std::unique_lock lock(wake_mutex);
    if (timeout) {
        wake_condition.wait_for(lock, *timeout, [] { return wake_pending; });
    } else {
        wake_condition.wait(lock, [] { return wake_pending; });
    }
    wake_pending = false;
    return interrupt_count.load();
}

void InterruptSignals::wake() {
    {
        std::lock_guard lock(wake_mutex);
        wake_pending = true;
    }
    wake_condition.notify_all();
}

#else

namespace {

// The self-pipe: the handler writes one byte, the waiting thread polls the read end.
int pipe_read_fd = -1;
std::atomic<int> pipe_write_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

struct sigaction previous_int_action;
struct sigaction previous_term_action;

void write_byte(int fd) {
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing else can be done in a handler anyway.
    while (write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

extern "C" void on_interrupt(int) {
    const int saved_errno = errno;
    if (interrupt_count.fetch_add(1) + 1 >= 2) {
        static const char message[] = "\nInterrupted again: quitting at once.\n";
        ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
        (void)ignored;
        _exit(forced_exit_status);
    }
    int fd = pipe_write_fd.load();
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
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        instance_exists = false;
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    pipe_read_fd = fds[0];
    pipe_write_fd = fds[1];
    interrupt_count = 0;

    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // SA_RESTART keeps the rest of the program's blocking calls from failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previous_int_action);
    sigaction(SIGTERM, &action, &previous_term_action);
}

InterruptSignals::~InterruptSignals() {
    sigaction(SIGINT, &previous_int_action, nullptr);
    sigaction(SIGTERM, &previous_term_action, nullptr);
    int fd = pipe_write_fd.exchange(-1);
    close(fd);
    close(pipe_read_fd);
    pipe_read_fd = -1;
    instance_exists = false;
}

int InterruptSignals::wait(std::optional<std::chrono::milliseconds> timeout) {
    pollfd entry{pipe_read_fd, POLLIN, 0};
    int timeout_ms = timeout ? static_cast<int>(timeout->count()) : -1;
    int ready = poll(&entry, 1, timeout_ms);
    if (ready > 0) {
        char buffer[64];
        while (read(pipe_read_fd, buffer, sizeof buffer) > 0) {
        }
    }
    return interrupt_count.load();
}

void InterruptSignals::wake() {
    int fd = pipe_write_fd.load();
    if (fd >= 0)
        write_byte(fd);
}

#endif

int InterruptSignals::count() const {
    return interrupt_count.load();
}

}  // namespace tarnwick::cli
