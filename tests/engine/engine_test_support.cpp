#include "engine/engine_test_support.h"

#include <algorithm>
#include <cstdlib>

#include "platform/os_facts.h"
#include "support/test_support.h"

namespace tarnwick::test {

namespace fs = std::filesystem;

LogCallback LogRecorder::sink() {
    return [this](const std::string& line) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        }
        changed_.notify_all();
    };
}

std::vector<std::string> LogRecorder::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void LogRecorder::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

bool LogRecorder::contains(const std::string& line) const {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

bool LogRecorder::wait_for_prefix(const std::string& prefix,
                                  std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    });
}

std::string search_path_with(const fs::path& dir) {
    const auto path = platform::get_env("PATH");
    return utf8(dir) + (on_windows ? ";" : ":") + path.value_or("/usr/bin:/bin");
}

std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(utf8(it->path().filename()));
    }
    return names;
}

void make_clip_with_pause(const fs::path& path, double length, double pause_start,
                          double pause_end) {
    const std::string seconds = std::to_string(length);
    make_media(path, "-f lavfi -i testsrc2=s=160x120:r=25:d=" + seconds +
                         " -f lavfi -i sine=f=440:sample_rate=44100:d=" + seconds +
                         " -af \"volume=enable='between(t," + std::to_string(pause_start) + "," +
                         std::to_string(pause_end) +
                         ")':volume=0\" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "
                         "-shortest");
}

}  // namespace tarnwick::test
