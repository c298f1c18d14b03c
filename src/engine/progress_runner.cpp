/*
 * Runs a child process while watching the processor for stop requests and reading ffmpeg's
 * progress reports from the growing output. run_with_progress starts the child and gives
 * wait_honouring_cancel a tick function, which is called after each wait. The tick cuts the newly
 * completed reports out of the captured text, and last_progress_seconds finds the newest time in
 * them.
 */
#include "engine/progress_runner.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/command_text.h"
#include "engine/video_processor.h"
#include "platform/process.h"

namespace tarnwick {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

}  // namespace

ChildEnd wait_honouring_cancel(VideoProcessor& processor, platform::ChildProcess& child,
                               const std::function<void()>& on_tick) {
    ChildEnd end;
    std::optional<Clock::time_point> termination_requested;
    std::optional<int> status;
    // Only an exit status ends the loop, so the child is waited for even after it has been killed.
    while (!status) {
        status = child.wait_for(100ms);
        // The tick comes before the status test, so that reports written just before the child
        // ended are still handed on.
        if (on_tick)
            on_tick();
        if (status)
            break;
        // Asked to end first, killed after the grace or at once when the run is killed.
        if (processor.is_kill_requested() ||
            (termination_requested && Clock::now() - *termination_requested >= 5s)) {
            end.cancelled = true;
            child.kill();
        } else if (!termination_requested &&
                   (processor.is_cancel_requested() || processor.stops_tools())) {
            end.cancelled = true;
            // Setting the time starts the 5 second grace and keeps later rounds from asking again.
            termination_requested = Clock::now();
            child.request_termination();
        }
    }
    end.status = *status;
    return end;
}

double last_progress_seconds(const std::string& progress_text) {
    static constexpr std::string_view key = "out_time_us=";
    double seconds = -1.0;
    std::size_t position = 0;
    // Goes through all entries instead of taking the last one, because an entry without a number,
    // such as "out_time_us=N/A", must not hide an earlier time.
    while ((position = progress_text.find(key, position)) != std::string::npos) {
        // The key counts only at the start of a line, not inside another key or message.
        if (position == 0 || progress_text[position - 1] == '\n') {
            const char* begin = progress_text.c_str() + position + key.size();
            char* end = nullptr;
            long long micros = std::strtoll(begin, &end, 10);
            // An end equal to begin means that no digits were read. 2500000 microseconds give 2.5
            // seconds.
            if (end != begin && micros >= 0)
                seconds = static_cast<double>(micros) / 1e6;
        }
        position += key.size();
    }
    return seconds;
}

CommandResult run_with_progress(VideoProcessor& processor, const std::vector<std::string>& cmd,
                                const ProgressCallback& on_progress) {
    processor.log("Running: " + command_line_text(cmd));
    try {
        auto started = platform::ChildProcess::start(cmd, platform::OutputMode::capture);
        if (!started.child) {
            processor.log("Command execution error: " + started.error.message);
            return {CommandResult::failed, "Error: " + started.error.message};
        }
        platform::ChildProcess& child = *started.child;

        // Where the last handled "progress=" line begins. Each tick parses only the text between
        // it and the newest such line, so no report is handed on twice.
        std::size_t reported_length = 0;
        const ChildEnd end = wait_honouring_cancel(processor, child, [&] {
            if (!on_progress)
                return;
            // Only complete reports count: each ends with its "progress=" line.
            std::string text = child.stdout_text();
            std::size_t report_end = text.rfind("progress=");
            if (report_end != std::string::npos && report_end > reported_length) {
                double seconds = last_progress_seconds(
                    text.substr(reported_length, report_end - reported_length));
                reported_length = report_end;
                if (seconds >= 0.0)
                    on_progress(seconds);
            }
        });
        std::string output = child.stdout_text() + "\n" + child.stderr_text();
        // A cancelled run is reported as such even when the child still exits with status 0.
        return {end.cancelled ? CommandResult::cancelled : end.status, std::move(output)};
    } catch (const std::exception& error) {
        processor.log(std::string("Command execution error: ") + error.what());
        return {CommandResult::failed, std::string("Error: ") + error.what()};
    }
}

}  // namespace tarnwick
