#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/probe/stream_probe.h"
#include "engine/types.h"
#include "tools/log_sink.h"

namespace tarnwick {

namespace platform {
class ChildProcess;
}

// The silence-removal engine. Built afresh for every processing run; every media step is an
// ffmpeg/ffprobe child run through run_command(). cancel() may be called from another thread
// while the run's thread waits inside run_command().
class VideoProcessor {
public:
    // Throws std::runtime_error("FFmpeg not found. Please install FFmpeg or use the download
    // option in the main window.") when no ffmpeg is found; errors of the locator pass through.
    explicit VideoProcessor(LogCallback log_callback = {});
    ~VideoProcessor();
    VideoProcessor(const VideoProcessor&) = delete;
    VideoProcessor& operator=(const VideoProcessor&) = delete;

    void log(const std::string& message);
    void cancel();
    // cancel(), and every tool that this engine starts from now on is asked to end as soon as it
    // has started, so that no tool runs to its end after the request, also when it comes before
    // the run has begun. For the front ends' CANCEL and Ctrl-C. Lasts for the engine's life.
    void cancel_run();
    // cancel_run(), but the running tool and every later one are killed at once instead of being
    // asked to end. For a second Ctrl-C and for a program that must end now.
    void kill_run();
    CommandResult run_command(const std::vector<std::string>& cmd, bool capture_output = true);

    // `video_path` reaches the tools as the local file it names (media_path_argument).
    std::optional<VideoInfo> get_video_info(const std::string& video_path);
    // The media probe's record, and from the same ffprobe run the facts of the file's streams
    // (`streams` is empty when the record came from the ffmpeg fallback). Logs and fails as
    // get_video_info does.
    struct MediaDescription {
        VideoInfo info;
        std::optional<StreamFacts> streams;
    };
    std::optional<MediaDescription> describe_media(const std::string& video_path);
    // Without a threshold: "-30dB", unless the sound shows that -30 dB would remove most of the
    // speech or find no silence between its pauses; then the level its speech asks for, with a
    // "Warning: ..." line. A threshold given ("-35dB") is used as it is.
    ProcessingResult remove_silence_from_video(
        const std::string& input_path, const std::string& output_path,
        const std::optional<std::string>& silence_threshold = std::nullopt);

    const std::string& ffmpeg_executable() const { return ffmpeg_path; }
    const std::optional<std::string>& ffprobe_executable() const { return ffprobe_path; }
    bool is_cancel_requested() const { return cancel_requested.load(); }
    bool stops_tools() const { return stop_level.load() != stop_none; }
    bool is_kill_requested() const { return stop_level.load() == kill_tools; }
    bool has_current_process() const;

protected:
    // How long one command may run, and how long a child that is asked to terminate after that
    // gets before it is killed. run_command() uses 100 hours (in effect no limit) and 5 seconds.
    struct CommandLimits {
        std::chrono::milliseconds time_limit;
        std::chrono::milliseconds termination_grace;
    };
    CommandResult _run_command_within(const std::vector<std::string>& cmd, bool capture_output,
                                      CommandLimits limits);

private:
    std::optional<std::string> _find_ffprobe();

    // Ends the registered child as the stop level asks. Called with process_mutex held.
    bool stop_current_process_locked();

    LogCallback log_callback;
    std::atomic<bool> cancel_requested{false};
    // How cancel_run() and kill_run() have asked the tools to be treated.
    enum StopLevel { stop_none = 0, stop_later_tools = 1, kill_tools = 2 };
    std::atomic<int> stop_level{stop_none};

    // The child run_command waits for, and whether cancel() asked it to terminate. Guarded by
    // process_mutex; neither side holds the lock while waiting for the child.
    mutable std::mutex process_mutex;
    platform::ChildProcess* current_process = nullptr;
    bool current_process_cancelled = false;

    std::string ffmpeg_path;
    std::optional<std::string> ffprobe_path;
};

}  // namespace tarnwick
