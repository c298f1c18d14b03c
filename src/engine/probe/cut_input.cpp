/*
 * Turns what the probes report about an input into the outcome a cut starts from: info on success,
 * otherwise an error or a cancellation. Existence is checked first, then ffprobe's facts are
 * preferred over the engine's general probe, and both routes refuse an input without audio.
 */
#include "engine/probe/cut_input.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "engine/probe/stream_probe.h"
#include "engine/video_processor.h"
#include "platform/utf8_path.h"

namespace tarnwick {

CutInputOutcome cut_input_from_facts(const StreamFacts& facts) {
    CutInputOutcome outcome;
    if (!facts.has_audio) {
        outcome.error = "The input has no audio stream";
        return outcome;
    }
    VideoInfo info;
    info.duration = std::max(0.0, facts.format_duration);
    info.has_audio = true;
    info.has_video = facts.has_video;
    // Without a positive rate, info.fps keeps its default and frame_rate stays unknown.
    if (facts.fps > 0.0) {
        info.fps = facts.fps;
        outcome.frame_rate = facts.frame_rate;
    }
    outcome.info = info;
    return outcome;
}

CutInputOutcome probe_cut_input(VideoProcessor& processor, const std::string& input_path) {
    CutInputOutcome outcome;
    // The probes cannot tell a missing file from one without sound.
    bool exists = true;
    try {
        std::error_code ec;
        // An error while checking counts as existing, so only a definite absence is refused here.
        exists = std::filesystem::exists(platform::path_from_utf8(input_path), ec) || ec;
    } catch (const std::exception&) {
    }
    if (!exists) {
        outcome.error = "The input file does not exist: " + input_path;
        return outcome;
    }
    if (std::optional<StreamFacts> facts = probe_streams(processor, input_path)) {
        outcome = cut_input_from_facts(*facts);
    } else if (std::optional<VideoInfo> fallback = processor.get_video_info(input_path)) {
        if (fallback->has_audio)
            outcome.info = *fallback;
        else
            outcome.error = "The input has no audio stream";
    } else {
        outcome.error = "Could not get video info";
    }
    // Checked last, so a cancellation discards whatever facts or error the probes left.
    if (processor.is_cancel_requested()) {
        outcome = {};
        outcome.cancelled = true;
    }
    return outcome;
}

}  // namespace tarnwick
