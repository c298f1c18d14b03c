#pragma once

#include <string>
#include <vector>

namespace tarnwick {

// The arguments joined by single blanks, as the "Running: ..." log line shows a command.
std::string command_line_text(const std::vector<std::string>& cmd);

// The last non-empty line of a tool's output: usually the reason it failed.
std::string last_output_line(const std::string& text);

// The line of a failed tool's output that says why it failed: the last line that reads as an
// error ("Unknown encoder 'x'", "in.mp4: No such file or directory", "Error while opening
// encoder ..."), passing over ffmpeg's closing "Conversion failed!"; else the last non-empty line.
std::string tool_error_line(const std::string& text);

}  // namespace tarnwick
