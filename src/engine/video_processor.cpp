// The engine object: construction (which fixes how ffmpeg and ffprobe are invoked), logging and
// cancellation. Commands run in command_runner.cpp.
#include "engine/video_processor.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "platform/fs.h"
#include "platform/os_facts.h"
#include "platform/process.h"
#include "platform/utf8_path.h"
#include "tools/ffmpeg_manager.h"
#include "tools/path_text.h"
#include "tools/version_probe.h"

namespace tarnwick {

namespace {

// Only the exit status counts: ffprobe's banner is not examined.
bool probe_succeeds(const std::string& program) {
    try {
        platform::RunOutcome outcome = run_version_probe(program);
        return !outcome.start_error && !outcome.timed_out && outcome.exit_status == 0;
    } catch (...) {
        return false;
    }
}

}  // namespace

VideoProcessor::VideoProcessor(LogCallback sink)
    : log_callback(sink ? std::move(sink) : LogCallback(&log_to_stdout)) {
    // Errors of the locator itself pass on to the caller with their own message.
    std::optional<std::string> found = FFmpegManager::get_ffmpeg_path();
    if (!found || found->empty()) {
        throw std::runtime_error(
            "FFmpeg not found. Please install FFmpeg or use the download option in the main "
            "window.");
    }
    ffmpeg_path = *found;
    ffprobe_path = _find_ffprobe();

    if (!ffprobe_path) {
        log("Warning: ffprobe not found. Will use fallback methods for video analysis.");
    }
    log("Using FFmpeg from: " + ffmpeg_path);
    if (ffprobe_path)
        log("Using FFprobe from: " + *ffprobe_path);
}

VideoProcessor::~VideoProcessor() = default;

void VideoProcessor::log(const std::string& message) {
    if (log_callback)
        log_callback(message);
}

bool VideoProcessor::stop_current_process_locked() {
    if (current_process == nullptr)
        return false;
    current_process_cancelled = true;
    try {
        return stop_level.load() == kill_tools ? current_process->kill()
                                               : current_process->request_termination();
    } catch (...) {
        // The child may already have ended; the mark stays set either way.
        return false;
    }
}

void VideoProcessor::cancel_run() {
    int level = stop_none;
    stop_level.compare_exchange_strong(level, stop_later_tools);
    cancel();
}

void VideoProcessor::kill_run() {
    stop_level.store(kill_tools);
    cancel();
}

void VideoProcessor::cancel() {
    cancel_requested.store(true);
    bool termination_requested = false;
    {
        std::lock_guard lock(process_mutex);
        termination_requested = stop_current_process_locked();
    }
    if (termination_requested) {
        try {
            log("Process termination requested...");
        } catch (...) {
            // cancel() reports nothing, not even a failing sink.
        }
    }
}

bool VideoProcessor::has_current_process() const {
    std::lock_guard lock(process_mutex);
    return current_process != nullptr;
}

std::optional<std::string> VideoProcessor::_find_ffprobe() {
    const bool windows = platform::current_os_facts().running_on_windows();
    const std::string name = windows ? "ffprobe.exe" : "ffprobe";

    const std::string ffmpeg_dir = directory_part(ffmpeg_path, windows);
    const std::string two_up = directory_part(directory_part(ffmpeg_dir, windows), windows);

    std::vector<std::string> candidates = {
        join_path_text({ffmpeg_dir, name}, windows),
        join_path_text({ffmpeg_dir, "bin", name}, windows),
        join_path_text({two_up, "bin", name}, windows),
        name,
    };
    if (windows)
        candidates.push_back("ffprobe");

    for (const std::string& candidate : candidates) {
        if (candidate == "ffprobe" || candidate == "ffprobe.exe") {
            // A bare name: resolved through the search path.
            if (probe_succeeds(candidate))
                return candidate;
            continue;
        }
        try {
            const std::filesystem::path path = platform::path_from_utf8(candidate);
            std::error_code ec;
            if (!std::filesystem::exists(path, ec))
                continue;
            if (!windows && !platform::is_executable(path))
                continue;
        } catch (const std::invalid_argument&) {
            continue;  // not text the system can name a file by
        }
        if (probe_succeeds(candidate))
            return candidate;
    }
    return std::nullopt;
}

}  // namespace tarnwick
