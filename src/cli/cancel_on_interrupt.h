#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace tarnwick {
class VideoProcessor;
}

namespace tarnwick::cli {

class InterruptSignals;

// ffmpeg reads single-key commands from its standard input when that is a terminal ("q" ends an
// encode early and still exits with 0, which would silently truncate a clip). The engine leaves
// the tools' standard input alone, so this program hands them /dev/null instead.
void detach_standard_input();

// Calls processor.cancel() once an interrupt has arrived, and keeps watching while the run winds
// down, because a single cancel can miss:
// - a run clears the cancel flag when it starts, so an interrupt that lands just before that
//   would be forgotten: the cancel is repeated while the flag reads false;
// - a cancel that comes while no tool runs (say, the tool had just died from the same Ctrl-C at
//   the terminal) lets the next command run to its end, which for a clip of a long video takes
//   minutes: a tool that starts after the cancel is terminated as well.
// `announce` runs once, on the watcher's thread, at the first interrupt.
class CancelOnInterrupt {
public:
    CancelOnInterrupt(VideoProcessor& processor, InterruptSignals& signals,
                      std::function<void()> announce);
    ~CancelOnInterrupt();

    CancelOnInterrupt(const CancelOnInterrupt&) = delete;
    CancelOnInterrupt& operator=(const CancelOnInterrupt&) = delete;

private:
    void watch();

    VideoProcessor& processor_;
    InterruptSignals& signals_;
    std::function<void()> announce_;
    std::atomic<bool> finished_{false};
    std::thread thread_;  // last: starts once the members above are ready
};

}  // namespace tarnwick::cli
