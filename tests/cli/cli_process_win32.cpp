/*
 * Runs the program through platform::ChildProcess, which captures the output, so this code only
 * asks for the text so far and waits with time limits. The environment and working folder are
 * changed in this process just around the start, and are not passed as arguments. finish copies
 * the texts and the status into outcome_, with the same timeout marker and -1000 status as the
 * POSIX version.
 */
#include <stdexcept>
#include <vector>

#include "cli/cli_process.h"
#include "support/fake_tool.h"
#include "support/test_support.h"

namespace tarnwick::test {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// The environment and working folder of this test program for the length of a start, which the
// child inherits.
class StartingConditions {
public:
    explicit StartingConditions(const CliLaunch& launch) {
        for (const auto& [name, value] : launch.env)
            env_.push_back(std::make_unique<ScopedEnv>(name, value));
        if (launch.cwd)
            cwd_ = std::make_unique<ScopedWorkingDirectory>(*launch.cwd);
    }

private:
    // Members are destroyed in reverse order, so the working folder guard goes before the
    // environment guards.
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    std::unique_ptr<ScopedWorkingDirectory> cwd_;
};

}  // namespace

CliProcess::CliProcess(const CliLaunch& launch) {
    platform::ChildProcess::StartResult started;
    {
        // The inner block ends the temporary conditions before the result is checked, so they are
        // gone even when the constructor throws.
        StartingConditions conditions(launch);
        started = platform::ChildProcess::start(launch.argv, platform::OutputMode::capture);
    }
    if (!started.child)
        throw std::runtime_error("cannot start the program: " + started.error.message);
    child_ = std::move(started.child);
}

CliProcess::~CliProcess() = default;

long CliProcess::pid() const {
    return child_->pid();
}

bool CliProcess::wait_for_text(const std::string& text, milliseconds limit) {
    const auto deadline = steady_clock::now() + limit;
    while (child_->stdout_text().find(text) == std::string::npos &&
           child_->stderr_text().find(text) == std::string::npos) {
        // The text is searched once more on leaving, because it may have arrived during the last
        // wait, just before the program ended.
        if (steady_clock::now() >= deadline || child_->wait_for(milliseconds(50)))
            return child_->stdout_text().find(text) != std::string::npos ||
                   child_->stderr_text().find(text) != std::string::npos;
    }
    return true;
}

CliOutcome CliProcess::finish(milliseconds limit) {
    std::optional<int> status = child_->wait_for(limit);
    if (!status) {
        child_->kill();
        // This result is dropped: status stays empty, which marks the run as timed out below.
        child_->wait_for(milliseconds(10000));
    }
    outcome_.out = child_->stdout_text();
    outcome_.err = child_->stderr_text();
    if (status) {
        outcome_.exit_status = *status;
    } else {
        outcome_.err += "\n[test: killed at the time limit]\n";
        outcome_.exit_status = -1000;
    }
    return outcome_;
}

}  // namespace tarnwick::test
