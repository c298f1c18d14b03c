#pragma once

#include <atomic>
#include <thread>

#include "platform/interrupt_signals.h"

namespace tarnwick {

class SimpleGUI;

// While it exists, a request to stop the program (SIGINT, SIGTERM, SIGHUP; Ctrl-C, Ctrl-Break
// and the console's close on Windows) ends the window the way a confirmed "Quit" does, without
// the question: the run is cancelled, its tools end, its files are removed, and the event loop
// ends. A second request kills the run's tools at once.
class StopSignals {
public:
    explicit StopSignals(SimpleGUI& gui);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The program's exit status when a request stopped it (128 + the signal's number), else 0.
    int exit_status() const { return signals_.exit_status(); }

private:
    void watch();

    SimpleGUI& gui_;
    platform::InterruptSignals signals_;
    std::atomic<bool> finished_{false};
    std::thread watcher_;  // last: starts once the members above are ready
};

}  // namespace tarnwick
