#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/speech_detector.h"
#include "engine/plan/plan_overrides.h"
#include "engine/plan/render_plan.h"
#include "engine/plan/silence_planner.h"
#include "engine/probe/stream_probe.h"
#include "engine/progress_runner.h"
#include "engine/render/render_check.h"
#include "engine/types.h"

namespace tarnwick {

class VideoProcessor;

// How silence is found and how much of it is kept around the sound.
struct SilenceSettings {
    double threshold_db = -30.0;  // sound below this level counts as silence (unless automatic)
    double min_silence = 0.5;     // seconds a quiet stretch must last to count
    double lead = kLeadMargin;    // kept before the sound resumes
    double tail = kTailMargin;    // kept after the sound stops
    // The level comes from the recording itself (speech_detector.h) and threshold_db is not read;
    // the front ends set this unless the user gave a threshold.
    bool automatic = false;
};

// The silencedetect filter text for the settings: "silencedetect=n=-30dB:d=0.5".
std::string silencedetect_filter(const SilenceSettings& settings);

// The cut for one input: what was detected, what is kept, and the same on the frame grid (on the
// millisecond grid, cutting only the sound, for an input without video).
struct CutPlan {
    VideoInfo input;
    std::vector<SilentPeriod> silent_periods;
    std::vector<KeepSegment> segments;    // with margins, merged, hand edits applied
    RenderPlan frames;                    // segments snapped to the video's frame grid
    std::vector<PlanOverride> overrides;  // the hand edits in `segments`, if any
    // With the automatic level: the levels the recording was read at. When they are not
    // separable the plan keeps the whole input.
    std::optional<SpeechLevels> levels;
};

struct PlanOutcome {
    std::optional<CutPlan> plan;  // set on success
    bool cancelled = false;
    std::string error;  // when neither a plan nor a cancellation
};

// Probes the input, runs the silence detector over its sound converted to mono 16 kHz 16-bit
// samples (the per-clip pipeline's conversion, so the detector sees the same samples) and plans
// the cut. With the automatic level the same samples are read into a SoundAnalysis instead
// (analyze_sound's one decode) and the pauses come from detect_speech(). An input without video
// (sound alone, or sound with a cover picture) is planned for a sound-only output; one without
// sound is refused. Writes no files.
PlanOutcome plan_cut(VideoProcessor& processor, const std::string& input_path,
                     const SilenceSettings& settings);
// The same for an input whose facts ffprobe has already given (no second probe).
PlanOutcome plan_cut(VideoProcessor& processor, const std::string& input_path,
                     const SilenceSettings& settings, const StreamFacts& facts);

// What a render produced, measured on the written file.
struct RenderOutcome {
    bool success = false;
    bool cancelled = false;
    bool used_fallback = false;         // the one-pass command failed; rendered clip by clip
    std::string message;                // the error, or a one-line summary
    std::optional<StreamFacts> output;  // the probe of the written file
};

// Renders the plan into `output_path` in one ffmpeg pass that decodes the input once and encodes
// only the kept content (libx264 fast/23, AAC 128k; the sound alone for a sound-only plan). When
// that command fails, falls back to one encode per segment with input seeking and a stream-copy
// join. The written file is probed and its video and audio lengths must match the plan
// (check_render_lengths), else the render fails. ffmpeg writes a temporary file beside the output
// (platform::StagedOutput), which replaces the output only after every check has passed: a
// failed, cancelled or interrupted render leaves a file at `output_path` as it was. The input is
// only read.
RenderOutcome render_fast(VideoProcessor& processor, const std::string& input_path,
                          const std::string& output_path, const RenderPlan& plan,
                          const ProgressCallback& on_progress = {});

// The one-pass command for a plan whose filter script is at `script_path`; `has_video` false
// maps and encodes only the sound. The three paths reach ffmpeg as the local files they name
// (media_path_argument).
std::vector<std::string> one_pass_command(const std::string& ffmpeg, const std::string& input_path,
                                          const std::string& script_path,
                                          const std::string& output_path, bool has_video = true);

}  // namespace tarnwick
