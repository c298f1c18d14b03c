#include "cli/remove_silence_command.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>

#include "cli/cancel_on_interrupt.h"
#include "cli/interrupt_signals.h"
#include "engine/video_processor.h"
#include "platform/utf8_path.h"

namespace tarnwick::cli {

namespace {

namespace fs = std::filesystem;

const std::string cancelled_message = "Cancelled by user";

bool mentions_cancellation(const std::string& message) {
    return message.find("Cancelled") != std::string::npos ||
           message.find("cancelled") != std::string::npos;
}

// Refuses what would certainly fail or destroy the input, before any tool runs.
std::optional<std::string> check_paths(const std::string& input_path,
                                       const std::string& output_path) {
    const fs::path input = platform::path_from_utf8(input_path);
    const fs::path output = platform::path_from_utf8(output_path);
    std::error_code ec;
    if (!fs::exists(input, ec))
        return "Input file not found: " + input_path;
    if (fs::is_directory(input, ec))
        return "Input is a directory: " + input_path;
    if (fs::is_directory(output, ec))
        return "Output is a directory: " + output_path;
    if (fs::exists(output, ec) && fs::equivalent(input, output, ec)) {
        return "Output must not be the input file: " + output_path;
    }
    return std::nullopt;
}

}  // namespace

int remove_silence_command(const std::string& input_path, const std::string& output_path,
                           std::ostream& out, std::ostream& err) {
    if (auto problem = check_paths(input_path, output_path)) {
        err << "Error: " << *problem << '\n';
        return exit_failure;
    }
    detach_standard_input();

    InterruptSignals signals;
    std::optional<VideoProcessor> processor;
    try {
        processor.emplace();
    } catch (const std::exception& error) {
        err << error.what() << '\n';
        return exit_failure;
    }

    ProcessingResult result;
    bool interrupted = false;
    if (signals.count() > 0) {
        // Interrupted while the tools were being looked for: do not start.
        interrupted = true;
    } else {
        CancelOnInterrupt watcher(*processor, signals, [&err] {
            // One write, so the line does not interleave with the engine's log lines.
            err << std::string("Interrupted: cancelling (press Ctrl-C again to quit at once)...\n")
                << std::flush;
        });
        result = processor->remove_silence_from_video(input_path, output_path);
        // An interrupt that reached the tools directly (a Ctrl-C at the terminal goes to the
        // whole process group) can make a command fail before the cancel request lands; such a
        // run still counts as cancelled.
        interrupted = signals.count() > 0;
    }

    if (interrupted || mentions_cancellation(result.message)) {
        err << (mentions_cancellation(result.message) ? result.message : cancelled_message) << '\n';
        return exit_cancelled;
    }
    if (!result.success) {
        err << result.message << '\n';
        return exit_failure;
    }
    out << result.message << '\n';
    return exit_success;
}

}  // namespace tarnwick::cli
