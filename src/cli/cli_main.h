#pragma once

namespace tarnwick::cli {

// The whole of tarnwick-cli: parses the arguments, runs the command, returns the exit status.
int run_cli(int argc, char** argv);

}  // namespace tarnwick::cli
