#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "engine/render/fast_render.h"

namespace tarnwick::cli {

// What a run with the rendering options asks for.
struct RenderRequest {
    std::vector<std::string> inputs;
    std::string output_path;  // one input with an explicit output
    std::string output_dir;   // batch: each output is {dir}/{stem}_no_silence.mp4
    bool fast = false;
    bool dry_run = false;
    bool json = false;
    std::optional<double> threshold_db;  // nothing: the automatic level
    std::optional<double> min_silence;
    std::optional<double> lead;
    std::optional<double> tail;
    // --plan FILE: the cut is read from FILE (a plan this program printed or wrote, perhaps
    // edited by hand) instead of being planned; it renders with --fast.
    std::string plan_file;
};

// The engine's settings with the tuning options that were given; the automatic level unless a
// threshold was.
SilenceSettings silence_settings(const RenderRequest& request);

// The output name for an input by the default rule: "{stem}_no_silence.mp4".
std::string default_output_name(const std::string& input_path);

// Plans and renders every input in turn, each reported on its own (as JSON lines with --json).
// A failing input does not stop the others. Returns 0 when all succeeded, 128 + the signal's
// number when a signal stopped the batch (130 after Ctrl-C), else 1.
int render_command(const RenderRequest& request, std::ostream& out, std::ostream& err);

}  // namespace tarnwick::cli
