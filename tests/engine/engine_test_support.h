#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "tools/log_sink.h"

namespace tarnwick::test {

// Collects the lines an engine logs; safe to read from another thread while the engine runs.
class LogRecorder {
public:
    LogCallback sink();
    std::vector<std::string> lines() const;
    void clear();
    bool contains(const std::string& line) const;
    // Waits until a line starting with `prefix` has been logged; false after the timeout.
    bool wait_for_prefix(const std::string& prefix, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// `dir` followed by the current search path.
std::string search_path_with(const std::filesystem::path& dir);

// A search path on which "ffmpeg" and "ffprobe" are found and pass the version probes, so that an
// engine can be built: the system's folders on POSIX; on Windows, where no real ffmpeg runs here,
// a folder with fake ones that every engine test program sets up (engine_test_support_win32.cpp).
std::string search_path_of_the_tools();

// The names in a folder (empty when it holds nothing or does not exist).
std::vector<std::string> folder_entries(const std::filesystem::path& folder);

// A clip with picture and a 440 Hz tone, silent between the given seconds; 160x120 at 25 fps.
void make_clip_with_pause(const std::filesystem::path& path, double length, double pause_start,
                          double pause_end);

}  // namespace tarnwick::test
