#include "cli/remove_silence_command.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>

#include "cli/interrupt_signals.h"
#include "engine/video_processor.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tarnwick::cli {

namespace {

namespace fs = std::filesystem;

const std::string cancelled_message = "Cancelled by user";

bool mentions_cancellation(const std::string& message) {
    return message.find("Cancelled") != std::string::npos ||
           message.find("cancelled") != std::string::npos;
}

// ffmpeg reads single-key commands from its standard input when that is a terminal ("q" ends an
// encode early and still exits with 0, which would silently truncate a clip). The engine leaves
// the tools' standard input alone, so this program hands them /dev/null instead.
void detach_standard_input() {
#ifndef _WIN32
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0)
        return;
    if (null_fd != STDIN_FILENO) {
        dup2(null_fd, STDIN_FILENO);  // dup2 clears close-on-exec on the copy
        close(null_fd);
    }
#endif
}

// Refuses what would certainly fail or destroy the input, before any tool runs.
std::optional<std::string> check_paths(const std::string& input_path,
                                       const std::string& output_path) {
    std::error_code ec;
    if (!fs::exists(input_path, ec))
        return "Input file not found: " + input_path;
    if (fs::is_directory(input_path, ec))
        return "Input is a directory: " + input_path;
    if (fs::is_directory(output_path, ec))
        return "Output is a directory: " + output_path;
    if (fs::exists(output_path, ec) && fs::equivalent(input_path, output_path, ec)) {
        return "Output must not be the input file: " + output_path;
    }
    return std::nullopt;
}

// Calls processor.cancel() once an interrupt has arrived, and keeps watching while the run winds
// down, because a single cancel can miss:
// - a run clears the cancel flag when it starts, so an interrupt that lands just before that
//   would be forgotten: the cancel is repeated while the flag reads false;
// - a cancel that comes while no tool runs (say, the tool had just died from the same Ctrl-C at
//   the terminal) lets the next command run to its end, which for a clip of a long video takes
//   minutes: a tool that starts after the cancel is terminated as well.
class CancelOnInterrupt {
public:
    CancelOnInterrupt(VideoProcessor& processor, InterruptSignals& signals, std::ostream& err)
        : processor_(processor), signals_(signals), err_(err), thread_([this] { watch(); }) {}

    ~CancelOnInterrupt() {
        finished_ = true;
        signals_.wake();
        thread_.join();
    }

    CancelOnInterrupt(const CancelOnInterrupt&) = delete;
    CancelOnInterrupt& operator=(const CancelOnInterrupt&) = delete;

private:
    void watch() {
        using namespace std::chrono_literals;
        bool cancelling = false;
        bool child_seen = false;  // a tool was running at the last look
        while (!finished_) {
            int interrupts = signals_.wait(
                cancelling ? std::optional<std::chrono::milliseconds>(50ms) : std::nullopt);
            if (finished_)
                break;
            if (interrupts == 0)
                continue;
            if (!cancelling) {
                cancelling = true;
                // One write, so the line does not interleave with the engine's log lines.
                err_ << std::string(
                            "Interrupted: cancelling (press Ctrl-C again to quit at "
                            "once)...\n")
                     << std::flush;
                // Looked at before the cancel: a tool that starts right after it is a new one.
                child_seen = processor_.has_current_process();
                processor_.cancel();
                continue;
            }
            bool child = processor_.has_current_process();
            if (!processor_.is_cancel_requested() || (child && !child_seen))
                processor_.cancel();
            child_seen = child;
        }
    }

    VideoProcessor& processor_;
    InterruptSignals& signals_;
    std::ostream& err_;
    std::atomic<bool> finished_{false};
    std::thread thread_;  // last: starts once the members above are ready
};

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
        CancelOnInterrupt watcher(*processor, signals, err);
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
