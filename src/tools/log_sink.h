#pragma once

#include <functional>
#include <string>

namespace tarnwick {

// A callable that takes one line of text. Components that report progress take an optional
// sink; without one, lines go to standard output.
using LogCallback = std::function<void(const std::string&)>;

// Writes the line and a line break to standard output.
void log_to_stdout(const std::string& line);

}  // namespace tarnwick
