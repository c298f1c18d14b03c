#pragma once

#include <chrono>
#include <optional>

namespace tarnwick::cli {

// Catches Ctrl-C and termination requests (SIGINT and SIGTERM on POSIX; Ctrl-C, Ctrl-Break and
// console close on Windows) for its lifetime and turns them into something a normal thread can
// wait for. The handler itself only counts and wakes the waiter; a second interrupt ends the
// program at once with status 130 (the "press Ctrl-C again to quit" escape hatch).
//
// Only one instance may exist at a time. The previous handlers are restored on destruction.
class InterruptSignals {
public:
    InterruptSignals();
    ~InterruptSignals();
    InterruptSignals(const InterruptSignals&) = delete;
    InterruptSignals& operator=(const InterruptSignals&) = delete;

    // Blocks until an interrupt arrives, wake() is called or the timeout (none: no limit) runs
    // out. Returns the number of interrupts received so far. For one waiting thread.
    int wait(std::optional<std::chrono::milliseconds> timeout);

    // Makes a current or the next wait() return; any thread.
    void wake();

    // The number of interrupts received so far.
    int count() const;
};

}  // namespace tarnwick::cli
