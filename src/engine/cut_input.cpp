#include "engine/cut_input.h"

#include <algorithm>

#include "engine/stream_probe.h"
#include "engine/video_processor.h"

namespace tarnwick {

CutInputOutcome probe_cut_input(VideoProcessor& processor, const std::string& input_path) {
    CutInputOutcome outcome;
    VideoInfo info;
    if (std::optional<StreamFacts> facts = probe_streams(processor, input_path)) {
        if (!facts->has_video) {
            outcome.error = "The input has no video stream";
            return outcome;
        }
        if (!facts->has_audio) {
            outcome.error = "The input has no audio stream";
            return outcome;
        }
        info.duration = std::max(0.0, facts->format_duration);
        info.has_audio = true;
        if (facts->fps > 0.0) {
            info.fps = facts->fps;
            outcome.frame_rate = facts->frame_rate;
        }
    } else if (std::optional<VideoInfo> fallback = processor.get_video_info(input_path)) {
        if (!fallback->has_audio) {
            outcome.error = "The input has no audio stream";
            return outcome;
        }
        info = *fallback;
    } else {
        outcome.error = processor.is_cancel_requested() ? "" : "Could not get video info";
    }
    if (processor.is_cancel_requested()) {
        outcome.cancelled = true;
        outcome.error.clear();
        return outcome;
    }
    if (outcome.error.empty())
        outcome.info = info;
    return outcome;
}

}  // namespace tarnwick
