#pragma once

#include <string>
#include <string_view>

#include "engine/plan/render_plan.h"

namespace tarnwick {

// Length of the audio fade at each joint, against clicks where the cut meets the next segment.
inline constexpr double kJointFadeSeconds = 0.005;

// The filter graph that renders `plan` from input 0 in one pass, as text for ffmpeg's
// -filter_complex_script. Its outputs are [outv] and [outa].
//
// The video and audio are each split once by the segment/asegment filters at the plan's cut
// points (every frame and every audio sample goes to exactly one output), the dropped stretches
// end in null sinks and the kept ones are joined by one concat filter. The work per frame does not
// grow with the number of segments, unlike a split into one trim per segment or a select
// expression with a term per segment. Video cuts lie half a frame before each boundary so that
// timestamp rounding cannot move a frame across it; audio cuts lie on the boundary itself and are
// sample-exact. A sound-only plan splits and joins only the sound ([outa]). A plan without segments
// gives an empty text.
std::string build_filter_script(const RenderPlan& plan, double fade_seconds = kJointFadeSeconds);

// `value` written so that a filter graph hands it to a filter option unchanged, whatever it holds
// (":", ",", ";", "[", quotes, backslashes, blanks, line breaks): escaped once for the option
// parser and once more for the graph parser.
std::string filter_option_value(std::string_view value);

}  // namespace tarnwick
