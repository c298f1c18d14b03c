/*
 * Runs a command on its own thread and passes its output through a bounded buffer to a reader.
 * take() fills the buffer and blocks while it is full, which holds the child's output back to the
 * reader's pace; read() drains it without waiting and wakes take(). One mutex guards the buffer,
 * the end state and the child pointer, and one condition variable serves both directions. The
 * destructor stops the child and joins the thread, so `notify` must stay callable until it
 * returns.
 */
#include "engine/playback/child_output_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "engine/command_text.h"
#include "platform/process.h"

namespace tarnwick {

ChildOutputStream::ChildOutputStream(std::vector<std::string> argv, std::size_t capacity,
                                     std::function<void()> notify)
    : capacity_(std::max<std::size_t>(capacity, 1)), notify_(std::move(notify)) {
    thread_ = std::thread([this, argv = std::move(argv)]() mutable { run(std::move(argv)); });
}

ChildOutputStream::~ChildOutputStream() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that a take() about to wait cannot miss it. The thread may not
        // have published its child yet; run() then sees the flag and kills the child itself.
        stop_ = true;
        if (child_ != nullptr)
            child_->kill();
    }
    changed_.notify_all();
    thread_.join();
}

void ChildOutputStream::run(std::vector<std::string> argv) {
    std::unique_ptr<platform::ChildProcess> child;
    std::string error;
    try {
        auto started = platform::ChildProcess::start(
            argv, platform::OutputMode::capture,
            [this](std::string_view bytes) { take(bytes.data(), bytes.size()); });
        if (!started.child) {
            finish(started.error.message);
            return;
        }
        child = std::move(started.child);
        {
            std::lock_guard lock(mutex_);
            child_ = child.get();
            if (stop_)
                child_->kill();
        }
        std::optional<int> status;
        while (!status)
            status = child->wait_for(std::chrono::milliseconds(200));
        if (*status != 0) {
            std::lock_guard lock(mutex_);
            // A child killed by the destructor also ends with a nonzero status, which is not
            // reported as an error.
            if (!stop_) {
                const std::string last = last_output_line(child->stderr_text());
                error = "ffmpeg ended with status " + std::to_string(*status) +
                        (last.empty() ? std::string() : ": " + last);
            }
        }
    } catch (const Stopped&) {
        // The reader is gone; the child is killed below.
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    {
        std::lock_guard lock(mutex_);
        // Cleared under the lock before the child is destroyed, so the destructor cannot call
        // kill() on a dead object.
        child_ = nullptr;
    }
    child.reset();  // kills a child that still runs, and reaps it
    finish(std::move(error));
}

void ChildOutputStream::take(const char* bytes, std::size_t size) {
    while (size > 0) {
        bool was_empty = false;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || buffer_.size() - start_ < capacity_; });
            if (stop_)
                throw Stopped{};
            // Bytes already read are erased only once they make up half the buffer, so small reads
            // do not each move the rest.
            if (start_ > 0 && start_ >= buffer_.size() / 2) {
                buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(start_));
                start_ = 0;
            }
            const std::size_t waiting = buffer_.size() - start_;
            was_empty = waiting == 0;
            // With a capacity of 8 and 6 bytes waiting, a block of 5 puts in 2 and waits for room
            // for the other 3.
            const std::size_t part = std::min(size, capacity_ - waiting);
            buffer_.insert(buffer_.end(), bytes, bytes + part);
            bytes += part;
            size -= part;
        }
        changed_.notify_all();
        // Called without the lock, so the callback may call read() or available(). It comes only
        // when the buffer was empty, so a reader relying on it must drain everything before
        // expecting another.
        if (was_empty && notify_)
            notify_();
    }
}

void ChildOutputStream::finish(std::string error) {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        error_ = std::move(error);
    }
    changed_.notify_all();
    if (notify_)
        notify_();
}

std::size_t ChildOutputStream::read(char* out, std::size_t max) {
    std::size_t taken = 0;
    {
        std::lock_guard lock(mutex_);
        taken = std::min(max, buffer_.size() - start_);
        if (taken > 0)
            std::memcpy(out, buffer_.data() + start_, taken);
        start_ += taken;
        // Resetting an emptied buffer here spares take() the erase.
        if (start_ == buffer_.size()) {
            buffer_.clear();
            start_ = 0;
        }
    }
    if (taken > 0)
        changed_.notify_all();
    return taken;
}

std::size_t ChildOutputStream::available() const {
    std::lock_guard lock(mutex_);
    return buffer_.size() - start_;
}

bool ChildOutputStream::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

std::string ChildOutputStream::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

bool ChildOutputStream::wait_for(std::size_t bytes, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] {
        // The request is capped at the capacity, since the buffer cannot hold more and a larger
        // one would wait until the end or the timeout. After the end, the result is still false if
        // too few bytes remain.
        return ended_ || buffer_.size() - start_ >= std::min(bytes, capacity_);
    });
    return buffer_.size() - start_ >= std::min(bytes, capacity_);
}

}  // namespace tarnwick
