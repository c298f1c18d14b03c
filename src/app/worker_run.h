#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace tarnwick {

class VideoProcessor;

// What the UI thread keeps of a run's detached worker: a weak handle on its engine (to cancel
// it at program end) and the worker's "finished" mark.
struct WorkerRun {
    std::weak_ptr<VideoProcessor> engine;

    std::mutex mutex;
    std::condition_variable finished_changed;
    bool finished = false;

    void mark_finished() {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        finished_changed.notify_all();
    }
    bool is_finished() {
        std::lock_guard lock(mutex);
        return finished;
    }
};

}  // namespace tarnwick
