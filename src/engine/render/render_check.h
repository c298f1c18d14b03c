#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "engine/plan/render_plan.h"
#include "engine/probe/stream_probe.h"

namespace tarnwick {

// Largest difference allowed between the output's stream lengths and the plan, for each piece the
// output was joined from: one frame (at least 1/60 s), and for AAC audio at least one encoder
// frame (1024 samples), because MP4 stores AAC in whole frames.
double video_tolerance(const RenderPlan& plan);
double audio_tolerance(const RenderPlan& plan, int sample_rate);

// Checks a written file against the plan: it has the streams the plan cuts (video only when the
// plan has video) and their lengths match the plan's within the tolerances above, once for each of
// the `pieces` it was joined from (and for sound measured from its packets, the encoder's
// start-up frame once more). Nothing when it does, else what differs.
std::optional<std::string> check_render_lengths(const RenderPlan& plan, const StreamFacts& facts,
                                                std::size_t pieces = 1);

// The stream facts that the media probe's ffmpeg fallback can give: which streams there are, and
// the file's length standing in for each stream's.
StreamFacts facts_from_container(bool has_video, bool has_audio, double duration);

// Why an input may have given a wrong output, as sentences to add to the failure: a stream that
// ends well before the length the input states, or sound that ends early when decoded (a
// truncated file still states its full length). Empty when nothing stands out.
std::string input_shortfall(double stated_duration, const std::optional<StreamFacts>& streams,
                            std::optional<double> decoded_sound);

}  // namespace tarnwick
