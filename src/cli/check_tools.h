#pragma once

#include <iosfwd>

namespace tarnwick::cli {

// --check-tools: looks for ffmpeg and ffprobe exactly as a processing run does and reports what
// was found on `out` (problems on `err`). Returns the exit status: 0 when ffmpeg was found.
int check_tools(std::ostream& out, std::ostream& err);

}  // namespace tarnwick::cli
