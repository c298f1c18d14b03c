#pragma once

#include <optional>
#include <string>

#include "engine/probe/frame_rate.h"
#include "engine/probe/stream_probe.h"
#include "engine/types.h"

namespace tarnwick {

class VideoProcessor;

struct CutInputOutcome {
    std::optional<VideoInfo> info;  // set on success
    FrameRate frame_rate;           // the container's exact fraction behind info->fps, if known
    double sound_start = 0.0;       // where the sound begins on ffmpeg's timeline, in seconds
    bool cancelled = false;
    std::string error;  // when neither facts nor a cancellation
};

// The facts a cut needs about its input (the container's duration, the video's frame rate), from
// one ffprobe run, or from the engine's own probe where there is no ffprobe. An input without an
// audio stream is refused; one without video is described as sound only (info->has_video false).
CutInputOutcome probe_cut_input(VideoProcessor& processor, const std::string& input_path);

// The same from facts ffprobe has already given, for a caller that needs them itself.
CutInputOutcome cut_input_from_facts(const StreamFacts& facts);

// Hands a failed probe's cancellation and error on to the outcome of the operation that probed
// (any type with `cancelled` and `error`); false when the probe succeeded.
template <typename Outcome>
bool pass_on_failure(const CutInputOutcome& probed, Outcome& outcome) {
    if (probed.info)
        return false;
    outcome.cancelled = probed.cancelled;
    outcome.error = probed.error;
    return true;
}

}  // namespace tarnwick
