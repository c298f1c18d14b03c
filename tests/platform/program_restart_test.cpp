#include "platform/program_restart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/test_support.h"

namespace tarnwick::platform {
namespace {

using namespace std::chrono_literals;

// What the probe's two runs recorded: one line per run, split at '|'.
struct Runs {
    std::vector<std::string> first;
    std::vector<std::string> second;
};

// Starts the probe with `args`, which restarts itself once; returns the first run's status and
// output and, once the second run has written its line, both lines.
Runs run_probe(const std::vector<std::string>& args, const std::filesystem::path& log,
               int& first_status, std::string& first_output) {
    std::vector<std::string> argv = {TARNWICK_RESTART_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    auto started = ChildProcess::start(argv, OutputMode::capture);
    EXPECT_TRUE(started.child) << started.error.message;
    if (!started.child)
        return {};
    const std::optional<int> status = started.child->wait_for(20s);
    EXPECT_TRUE(status);
    first_status = status.value_or(-1000);
    first_output = started.child->stdout_text() + started.child->stderr_text();
    // Where the new run is a process of its own it may still be writing.
    std::vector<std::string> lines;
    for (int i = 0; i < 400; ++i) {
        lines = test::split(test::read_file(log), '\n');
        if (lines.size() >= 2)
            break;
        std::this_thread::sleep_for(25ms);
    }
    EXPECT_EQ(lines.size(), 2u) << test::read_file(log);
    if (lines.size() < 2)
        return {};
    return {test::split(lines[0], '|'), test::split(lines[1], '|')};
}

// The restart starts a new run of the same executable with the same arguments, byte for byte,
// and passes on no descriptor of the old run.
TEST(ProgramRestartTest, StartsANewRunWithTheSameArguments) {
    test::TempFolder folder("tarnwick_restart_");
    const auto log = folder / "runs.log";
    test::ScopedEnv log_env("RESTART_PROBE_LOG", test::utf8(log));
    test::ScopedEnv fd_env("RESTART_PROBE_FD", std::nullopt);
    const std::vector<std::string> args = {"one",
                                           "two words",
                                           "",
                                           "-platform",
                                           "x\"y",
                                           "back\\slash\\",
                                           "J\xC3\xBCrgen \xF0\x9F\x8E\xAC"};

    int status = 0;
    std::string output;
    const Runs runs = run_probe(args, log, status, output);
    ASSERT_GE(runs.first.size(), 3u);
    ASSERT_GE(runs.second.size(), 3u);

    std::vector<std::string> expected = {std::to_string(args.size() + 1), TARNWICK_RESTART_PROBE};
    expected.insert(expected.end(), args.begin(), args.end());
    // test::split() drops nothing in the middle, so an empty argument shows as an empty part.
    EXPECT_EQ(std::vector<std::string>(runs.first.begin() + 2, runs.first.end()), expected);
    EXPECT_EQ(std::vector<std::string>(runs.second.begin() + 2, runs.second.end()), expected);
    EXPECT_EQ(runs.first[1], "-");
    if (test::on_windows) {
        // A new process; the first ends with status 0 once it has started it.
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(runs.second[0], runs.first[0]);
        EXPECT_EQ(runs.second[1], "-");
    } else {
        // The same process, replaced in place.
        EXPECT_EQ(status, 42) << output;
        EXPECT_EQ(runs.second[0], runs.first[0]) << "not the same process";
        EXPECT_EQ(runs.second[1], "no") << "a descriptor of the old run leaked into the new one";
    }
    // What the first run wrote before it restarted is not lost.
    EXPECT_EQ(output.substr(0, 15), "first run done\n");
}

}  // namespace
}  // namespace tarnwick::platform
