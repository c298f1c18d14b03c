// run_command: the single way the engine runs a tool. Every failure becomes a CommandResult.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/video_processor.h"
#include "platform/process.h"

namespace tarnwick {

namespace {

// In effect no limit: re-encoding one segment of a long video may take hours.
constexpr std::chrono::milliseconds command_time_limit = std::chrono::hours(100);
constexpr std::chrono::milliseconds termination_grace = std::chrono::seconds(5);
// How long to wait for the rest of the output of a child that was killed.
constexpr std::chrono::milliseconds after_kill_wait = std::chrono::seconds(5);

std::string join_arguments(const std::vector<std::string>& cmd) {
    std::string line;
    for (std::size_t i = 0; i < cmd.size(); ++i) {
        if (i > 0)
            line += ' ';
        line += cmd[i];
    }
    return line;
}

}  // namespace

CommandResult VideoProcessor::run_command(const std::vector<std::string>& cmd,
                                          bool capture_output) {
    return _run_command_within(cmd, capture_output, {command_time_limit, termination_grace});
}

CommandResult VideoProcessor::_run_command_within(const std::vector<std::string>& cmd,
                                                  bool capture_output, CommandLimits limits) {
    std::unique_ptr<platform::ChildProcess> child;

    // Keeps the child registered in current_process while it runs. Declared after `child`, so
    // the field is cleared before the child object goes away, on every way out.
    class Registration {
    public:
        explicit Registration(VideoProcessor& owner) : owner_(owner) {}
        ~Registration() { release(); }
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

        // A tool that starts after cancel_run() or kill_run() is stopped at once.
        void hold(platform::ChildProcess* process) {
            std::lock_guard lock(owner_.process_mutex);
            owner_.current_process = process;
            owner_.current_process_cancelled = false;
            if (owner_.stop_level.load() != stop_none)
                owner_.stop_current_process_locked();
        }
        // Clears the field and tells whether cancel() marked the child meanwhile.
        bool release() {
            std::lock_guard lock(owner_.process_mutex);
            bool cancelled = owner_.current_process_cancelled;
            owner_.current_process = nullptr;
            owner_.current_process_cancelled = false;
            return cancelled;
        }

    private:
        VideoProcessor& owner_;
    };
    Registration registration(*this);

    auto fail = [&](const std::string& error_text) {
        registration.release();
        try {
            log("Command execution error: " + error_text);
        } catch (...) {
            // The result below still reports the error.
        }
        return CommandResult{CommandResult::failed, "Error: " + error_text};
    };

    try {
        log("Running: " + join_arguments(cmd));
        if (cmd.empty())
            return fail("no program to run");

        auto started = platform::ChildProcess::start(
            cmd, capture_output ? platform::OutputMode::capture : platform::OutputMode::inherit);
        if (!started.child)
            return fail(started.error.message);
        child = std::move(started.child);
        registration.hold(child.get());

        std::optional<int> status = child->wait_for(limits.time_limit);
        if (status) {
            bool cancelled = registration.release();
            CommandResult result;
            result.returncode = cancelled ? CommandResult::cancelled : *status;
            if (capture_output)
                result.output = child->stdout_text() + "\n" + child->stderr_text();
            return result;
        }

        if (cancel_requested.load()) {
            log("Cancellation requested, terminating process...");
            child->request_termination();
            if (!child->wait_for(limits.termination_grace)) {
                child->kill();
                child->wait_for(after_kill_wait);
            }
            registration.release();
            return {CommandResult::cancelled, "Process cancelled by user"};
        }

        child->kill();
        child->wait_for(after_kill_wait);
        registration.release();
        if (capture_output) {
            return {CommandResult::timed_out, "Process timeout: " + child->stderr_text()};
        }
        return {CommandResult::timed_out, "Process timeout"};
    } catch (const std::exception& error) {
        return fail(error.what());
    } catch (...) {
        return fail("unknown error");
    }
}

}  // namespace tarnwick
