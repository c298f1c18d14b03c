#pragma once

#include <string>
#include <vector>

namespace tarnwick::platform {

// The command-line arguments this process was started with, argv[0] included, as UTF-8 text the
// way the operating system recorded them (not as a toolkit may have trimmed them since).
std::vector<std::string> original_arguments();

// Replaces the running process with a new run of this program's own executable, given the same
// arguments. On Linux and macOS the process image is replaced in place (same process id); on
// Windows a new process is started with this run's command line, exactly as it was given, and
// this one exits with status 0. Standard output and standard error are flushed first and go on
// to the new run; nothing else this run opened (no descriptor other than 0, 1 and 2, no other
// handle) is passed on.
// Returns only by throwing std::system_error when the new run cannot be started.
[[noreturn]] void restart_program();

}  // namespace tarnwick::platform
