/*
 * Runs one job on its own thread and lets another thread cancel it. The engine is shared through
 * processor_ under the mutex while the work runs. The finished callback comes before the finished
 * flag, so a set flag means the callback has returned.
 */
#include "app/engine_job.h"

#include <exception>

#include "engine/video_processor.h"

namespace tarnwick {

EngineJob::EngineJob(LogCallback log, Work work, Finished finished)
    : thread_([this, log = std::move(log), work = std::move(work),
               finished = std::move(finished)]() mutable {
          run(std::move(log), std::move(work), std::move(finished));
      }) {}

EngineJob::~EngineJob() {
    cancel();
    if (thread_.joinable())
        thread_.join();
}

void EngineJob::cancel() {
    cancelled_.store(true);
    std::shared_ptr<VideoProcessor> processor;
    {
        std::lock_guard lock(mutex_);
        // The copy keeps the engine alive after the lock is released, even if run drops its own.
        // Setting the flag first means a cancel that finds no engine is seen by run once it has
        // published one.
        processor = processor_;
    }
    if (processor)
        processor->cancel_run();
}

void EngineJob::run(LogCallback log, Work work, Finished finished) {
    std::string start_error;
    try {
        auto processor = std::make_shared<VideoProcessor>(std::move(log));
        {
            std::lock_guard lock(mutex_);
            processor_ = processor;
        }
        // A cancel that came while the engine was being built.
        if (cancelled_.load())
            processor->cancel_run();
        work(*processor);
    } catch (const std::exception& error) {
        start_error = error.what();
    } catch (...) {
        start_error = "unknown error";
    }
    {
        std::lock_guard lock(mutex_);
        processor_.reset();
    }
    finished(start_error);
    finished_.store(true);
}

}  // namespace tarnwick
