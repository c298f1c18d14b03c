#pragma once

#include <string>
#include <vector>

namespace tarnwick {

// The arguments joined by single blanks, as the "Running: ..." log line shows a command.
std::string command_line_text(const std::vector<std::string>& cmd);

// The last non-empty line of a tool's output: usually the reason it failed.
std::string last_output_line(const std::string& text);

}  // namespace tarnwick
