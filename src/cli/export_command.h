#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "engine/render/fast_render.h"
#include "engine/timeline/timeline_export.h"

namespace tarnwick::cli {

// What "--export FORMAT" asks for.
struct ExportRequest {
    ExportFormat format = ExportFormat::mlt;
    std::vector<std::string> inputs;
    // -o: the timeline file for a single input, or a folder (an existing one, a name ending in a
    // separator, or any name when there are several inputs); empty: beside each input.
    std::string output;
    SilenceSettings settings;
};

// Plans each input as the fast render does and writes its cut as a timeline that refers to the
// input by its full path; renders nothing. Each input is reported on its own and a failing one
// does not stop the others. Returns 0 when all succeeded, 130 after Ctrl-C, else 1.
int export_command(const ExportRequest& request, std::ostream& out, std::ostream& err);

}  // namespace tarnwick::cli
