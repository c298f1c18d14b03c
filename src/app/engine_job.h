#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/log_sink.h"

namespace tarnwick {

class VideoProcessor;

// One piece of engine work on a thread of its own. The thread builds the job's VideoProcessor
// (its tool probes run there, not on the UI thread), runs the work with it and then calls
// `finished` with nothing, or with the error text when the engine could not be built. The work
// and `finished` hand their results to the UI thread themselves (through a UiMailbox).
// cancel() may come at any time, also before the engine exists. The destructor cancels and waits
// for the thread: a cancelled engine ends its ffmpeg child within a tenth of a second.
class EngineJob {
public:
    using Work = std::function<void(VideoProcessor&)>;
    using Finished = std::function<void(const std::string& start_error)>;

    EngineJob(LogCallback log, Work work, Finished finished);
    ~EngineJob();
    EngineJob(const EngineJob&) = delete;
    EngineJob& operator=(const EngineJob&) = delete;

    void cancel();
    bool is_cancelled() const { return cancelled_.load(); }
    bool is_finished() const { return finished_.load(); }

private:
    void run(LogCallback log, Work work, Finished finished);

    mutable std::mutex mutex_;
    std::shared_ptr<VideoProcessor> processor_;  // while the work runs
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace tarnwick
