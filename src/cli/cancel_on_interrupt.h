#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace tarnwick {
class VideoProcessor;
}

namespace tarnwick::platform {
class InterruptSignals;
}

namespace tarnwick::cli {

// Cancels the run once an interrupt (Ctrl-C, SIGTERM, SIGHUP) has arrived and kills its tools at
// the second, so that even then the run unwinds and removes its files. It keeps watching while
// the run winds down, because a run clears the cancel flag when it starts: an interrupt that lands
// just before that would be forgotten, so the request is repeated while the flag reads false.
// `announce` runs on the watcher's thread with 1 at the first interrupt and 2 at the second.
class CancelOnInterrupt {
public:
    CancelOnInterrupt(VideoProcessor& processor, platform::InterruptSignals& signals,
                      std::function<void(int)> announce);
    ~CancelOnInterrupt();

    CancelOnInterrupt(const CancelOnInterrupt&) = delete;
    CancelOnInterrupt& operator=(const CancelOnInterrupt&) = delete;

private:
    void watch();

    VideoProcessor& processor_;
    platform::InterruptSignals& signals_;
    std::function<void(int)> announce_;
    std::atomic<bool> finished_{false};
    std::thread thread_;  // last: starts once the members above are ready
};

// The lines a front end shows at the first and the second interrupt.
const char* interrupt_notice(int interrupts);

}  // namespace tarnwick::cli
