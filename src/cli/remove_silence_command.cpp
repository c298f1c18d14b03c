#include "cli/remove_silence_command.h"

#include <exception>
#include <optional>
#include <ostream>
#include <string>

#include "cli/cancel_on_interrupt.h"
#include "cli/path_checks.h"
#include "engine/probe/stream_probe.h"
#include "engine/render/whole_copy.h"
#include "engine/video_processor.h"
#include "platform/interrupt_signals.h"
#include "platform/standard_input.h"

namespace tarnwick::cli {

namespace {

const std::string cancelled_message = "Cancelled by user";

// Nothing to cut: the output is the input whole, so that a script gets one output per input.
ProcessingResult copy_input_whole(VideoProcessor& processor, const std::string& input_path,
                                  const std::string& output_path) {
    const std::optional<StreamFacts> input = probe_streams(processor, input_path);
    const RenderOutcome copied =
        copy_whole_input(processor, input_path, output_path, !input || input->has_video);
    if (!copied.success)
        return {false, copied.message, copied.cancelled};
    return {true, std::string("No silence found in the video: nothing was cut. The input was ") +
                      (copied.used_fallback ? "encoded" : "copied") + " whole to:\n" + output_path};
}

}  // namespace

int remove_silence_command(const std::string& input_path, const std::string& output_path,
                           std::ostream& out, std::ostream& err) {
    // Refuses what would certainly fail or destroy the input, before any tool runs.
    std::optional<std::string> problem = check_input(input_path);
    if (!problem)
        problem = check_output(input_path, output_path);
    if (problem) {
        err << "Error: " << *problem << '\n';
        return exit_failure;
    }
    platform::detach_standard_input();

    platform::InterruptSignals signals;
    std::optional<VideoProcessor> processor;
    try {
        processor.emplace();
    } catch (const std::exception& error) {
        err << error.what() << '\n';
        return signals.count() > 0 ? signals.exit_status() : exit_failure;
    }

    ProcessingResult result;
    bool interrupted = false;
    if (signals.count() > 0) {
        // Interrupted while the tools were being looked for: do not start.
        interrupted = true;
    } else {
        CancelOnInterrupt watcher(*processor, signals, [&err](int interrupts) {
            // One write, so the line does not interleave with the engine's log lines.
            err << std::string(interrupt_notice(interrupts)) + "\n" << std::flush;
        });
        result = processor->remove_silence_from_video(input_path, output_path);
        if (result.nothing_cut)
            result = copy_input_whole(*processor, input_path, output_path);
        // A run that did not succeed after an interrupt was stopped by it (a probe cut short
        // fails instead of reporting the cancellation). A run that succeeded had written its
        // output before the interrupt could stop it: that is the outcome to report.
        interrupted = signals.count() > 0 && !result.success;
    }

    if (interrupted || result.cancelled) {
        err << (result.cancelled ? result.message : cancelled_message) << '\n';
        return interrupted ? signals.exit_status() : exit_cancelled;
    }
    if (!result.success) {
        err << result.message << '\n';
        return exit_failure;
    }
    out << result.message << '\n';
    return exit_success;
}

}  // namespace tarnwick::cli
