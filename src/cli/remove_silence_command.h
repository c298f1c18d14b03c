#pragma once

#include <iosfwd>
#include <string>

namespace tarnwick::cli {

constexpr int exit_success = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;
constexpr int exit_cancelled = 130;

// INPUT OUTPUT: runs one silence removal with the engine's default sink (log lines on standard
// output) and its default threshold. Ctrl-C, SIGTERM or SIGHUP cancels the run (a second one
// kills its tools); the run still removes its files, and OUTPUT is replaced only by a finished,
// checked result. The outcome message goes to `out` on success and to `err` otherwise. Returns
// the exit status: 0 success, 1 failure, 128 + the signal's number when a signal stopped it (130
// Ctrl-C, 143 SIGTERM, 129 SIGHUP; 130 on Windows).
int remove_silence_command(const std::string& input_path, const std::string& output_path,
                           std::ostream& out, std::ostream& err);

}  // namespace tarnwick::cli
