#pragma once

#include <string>
#include <vector>

namespace tarnwick::cli {

// The whole of tarnwick-cli: parses the arguments (UTF-8, without the program name), runs the
// command, returns the exit status.
int run_cli(const std::vector<std::string>& args);

}  // namespace tarnwick::cli
