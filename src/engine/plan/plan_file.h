#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/plan/plan_overrides.h"
#include "engine/plan/render_plan.h"
#include "engine/types.h"

namespace tarnwick {

// A cut read back from the JSON this program writes, to be rendered as it stands: the kept
// segments on their grid and what the file says about the input it was made for.
struct PlanFile {
    RenderPlan frames;
    std::optional<double> input_duration;  // when the file states it
    std::string input;                     // the input's name as the file gives it, if any
    std::vector<PlanOverride> overrides;   // the hand edits it was made with, if it lists them
};

struct PlanFileOutcome {
    std::optional<PlanFile> plan;  // set on success
    std::string error;             // otherwise: what is wrong with the text, one line
};

// Reads a plan from the text of a file: the plan event that `tarnwick-cli --dry-run --fast --json`
// prints (that line alone, or the whole output with it), or the plan that `--export json` and the
// preview's Export… write. Each segment is taken by its frames ("first_frame", "end_frame") or,
// for sound alone, by its times ("start", "end", on the millisecond grid). Segments may have been
// deleted or changed by hand; they must stay in order, without overlaps, and something must be
// left. Pure: reads no file.
PlanFileOutcome read_plan_file(std::string_view text);

// Why the plan cannot cut `input` (as the probe describes it), or nothing: it was made for a
// picture and the input has none (or the other way round), for another frame rate, for an input
// of another length, or it reaches past the input's end.
std::optional<std::string> plan_file_mismatch(const PlanFile& plan, const VideoInfo& input);

}  // namespace tarnwick
