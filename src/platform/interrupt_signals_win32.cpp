#include "platform/win32_text.h"
// win32_text.h brings in <windows.h> first.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "platform/interrupt_signals.h"

namespace tarnwick::platform {

namespace {

constexpr int kInterruptedStatus = 130;

std::atomic<int> interrupt_count{0};
std::atomic<bool> instance_exists{false};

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
    interrupt_count.fetch_add(1);
    {
        std::lock_guard lock(wake_mutex);
        wake_pending = true;
    }
    wake_condition.notify_all();
    if (event == CTRL_CLOSE_EVENT) {
        // The system ends the process as soon as this handler returns (or after its grace of a
        // few seconds): wait here so the cancelled run can remove its files and return from main.
        ::Sleep(INFINITE);
    }
    return TRUE;
}

}  // namespace

InterruptSignals::InterruptSignals() {
    if (instance_exists.exchange(true))
        throw std::logic_error("InterruptSignals already exists");
    interrupt_count = 0;
    wake_pending = false;
    if (!::SetConsoleCtrlHandler(console_handler, TRUE)) {
        instance_exists = false;
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "SetConsoleCtrlHandler");
    }
}

InterruptSignals::~InterruptSignals() {
    ::SetConsoleCtrlHandler(console_handler, FALSE);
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

int InterruptSignals::count() const {
    return interrupt_count.load();
}

int InterruptSignals::exit_status() const {
    return interrupt_count.load() == 0 ? 0 : kInterruptedStatus;
}

}  // namespace tarnwick::platform
