#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick {

namespace platform {
class ChildProcess;
}

// A tool started on a thread of its own whose standard output is held until it is read: at most
// `capacity` bytes wait, and while that many do the tool waits on its full pipe, so a decoder runs
// only as far ahead as the reader wants. The thread lives exactly as long as the child, so the
// child's tie to its starting thread (the parent-death signal on Linux) holds. Reading never
// blocks. The destructor kills the child, reaps it and joins the thread: no tool outlives this
// object.
class ChildOutputStream {
public:
    // `notify` is called on the stream's thread when bytes arrive while none were waiting, and
    // once when the child has ended; it must only hand the news on (post an event, wake a waiter).
    ChildOutputStream(std::vector<std::string> argv, std::size_t capacity,
                      std::function<void()> notify = {});
    ~ChildOutputStream();
    ChildOutputStream(const ChildOutputStream&) = delete;
    ChildOutputStream& operator=(const ChildOutputStream&) = delete;

    // Takes up to `max` waiting bytes; returns how many were taken.
    std::size_t read(char* out, std::size_t max);
    std::size_t available() const;
    // The child has ended (or could not start): nothing more will arrive.
    bool ended() const;
    // Why the child failed (could not start, or ended with a non-zero status: its last line of
    // standard error); empty while it runs or when it ended well.
    std::string error() const;
    // Waits until `bytes` are waiting or the child has ended, at most `timeout`; true when the
    // bytes are there. For callers without an event loop (benchmarks, tests).
    bool wait_for(std::size_t bytes, std::chrono::milliseconds timeout);

private:
    struct Stopped {};

    void run(std::vector<std::string> argv);
    void take(const char* bytes, std::size_t size);
    void finish(std::string error);

    const std::size_t capacity_;
    std::function<void()> notify_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<char> buffer_;
    std::size_t start_ = 0;  // of the unread bytes in buffer_
    bool ended_ = false;
    bool stop_ = false;
    std::string error_;
    platform::ChildProcess* child_ = nullptr;  // while it runs; guarded by mutex_
    std::thread thread_;
};

}  // namespace tarnwick
