#pragma once

#include <chrono>
#include <optional>

namespace tarnwick::platform {

// Catches the requests to stop this program for its lifetime and turns them into something a
// normal thread can wait for: on POSIX SIGINT (Ctrl-C), SIGTERM (a termination request, logout)
// and SIGHUP (the terminal closed); on Windows Ctrl-C, Ctrl-Break and the console's close. The
// handler only counts and wakes the waiter; what a first and a second request mean is the
// caller's to decide. A signal that was ignored when this object was made stays ignored (nohup's
// SIGHUP, the SIGINT of a background job started by a non-interactive shell). While it exists,
// SIGPIPE is ignored on POSIX, so that writing to a reader
// that has gone away fails instead of ending the program before it has cleaned up.
//
// On Windows the console close gives the program a few seconds: the handler keeps the system
// from ending it until the caller returns from main or the system's grace runs out.
//
// Only one instance may exist at a time. The previous handlers are restored on destruction.
class InterruptSignals {
public:
    InterruptSignals();
    ~InterruptSignals();
    InterruptSignals(const InterruptSignals&) = delete;
    InterruptSignals& operator=(const InterruptSignals&) = delete;

    // Blocks until a request arrives, wake() is called or the timeout (none: no limit) runs
    // out. Returns the number of requests received so far. For one waiting thread.
    int wait(std::optional<std::chrono::milliseconds> timeout);

    // Makes a current or the next wait() return; any thread.
    void wake();

    // The number of requests received so far.
    int count() const;

    // The exit status that tells how the program was stopped, as shells report it: 128 + the
    // number of the first signal (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP); 130 on Windows. 0 while
    // no request has come.
    int exit_status() const;
};

}  // namespace tarnwick::platform
