#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/types.h"

namespace tarnwick {

class VideoProcessor;

namespace platform {
class ChildProcess;
}

// Called with the output time ffmpeg has reached, in seconds, each time it reports progress.
using ProgressCallback = std::function<void(double out_seconds)>;

// Runs an ffmpeg command that writes "-progress pipe:1" reports to its standard output and hands
// each reported output time to `on_progress` while the command runs. Logged, captured and coded
// like VideoProcessor::run_command ("Running: ..." first; output is stdout + "\n" + stderr; -1
// when the tool cannot be started). The processor's cancel() (and cancel_run(), also when it came
// before the command) is honoured within a tenth of a second: the child is asked to terminate,
// killed after 5 seconds or at once after kill_run(), and the result is -999.
CommandResult run_with_progress(VideoProcessor& processor, const std::vector<std::string>& cmd,
                                const ProgressCallback& on_progress);

// How a child waited for by wait_honouring_cancel() ended.
struct ChildEnd {
    int status = 0;  // exit status (a signal N gives -N)
    bool cancelled = false;
};

// Waits for `child` to end, calling `on_tick` after each wait of at most a tenth of a second.
// Once the processor's cancel() has been called the child is asked to terminate, killed after 5
// seconds, and the end counts as cancelled.
ChildEnd wait_honouring_cancel(VideoProcessor& processor, platform::ChildProcess& child,
                               const std::function<void()>& on_tick);

// Reads the output time from a progress report's lines ("out_time_us=..."); the last one wins.
// Returns a negative value when the text holds none.
double last_progress_seconds(const std::string& progress_text);

}  // namespace tarnwick
