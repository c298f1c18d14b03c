#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "engine/command_runner_support.h"
#include "engine/engine_test_support.h"
#include "support/fake_tool.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;
using strings = std::vector<std::string>;

const std::string child = TARNWICK_TEST_CHILD;

class CommandRunnerTest : public testing::Test {
protected:
    test::LogRecorder log;
    test::LimitedProcessor processor{log.sink()};

    void SetUp() override { log.clear(); }
};

struct CaptureCase {
    const char* name;
    strings steps;  // the test child's steps
    int returncode;
    const char* output;
};

void PrintTo(const CaptureCase& c, std::ostream* out) {
    *out << c.name;
}

class CapturedCommandTest : public CommandRunnerTest,
                            public testing::WithParamInterface<CaptureCase> {};

TEST_P(CapturedCommandTest, ReturnsTheStatusAndBothStreams) {
    const CaptureCase& c = GetParam();
    if (std::string(c.name) == "EndedBySignal")
        TARNWICK_SKIP_ON_WINDOWS("only POSIX ends processes by signals");
    strings cmd = {child};
    cmd.insert(cmd.end(), c.steps.begin(), c.steps.end());
    CommandResult result = processor.run_command(cmd);
    EXPECT_EQ(result.returncode, c.returncode);
    EXPECT_EQ(result.output, c.output);
    EXPECT_FALSE(processor.has_current_process());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CapturedCommandTest,
    testing::Values(
        CaptureCase{"BothStreams", {"print:out", "eprint:err", "exit:3"}, 3, "out\nerr"},
        CaptureCase{"Silent", {}, 0, "\n"},
        CaptureCase{"LinesKeepTheirBreaks", {"print:one\\n", "eprint:two\\n"}, 0, "one\n\ntwo\n"},
        CaptureCase{"CarriageReturnsBecomeLineFeeds",
                    {"print:a\\r\\nb\\rc", "eprint:frame=1\\rframe=2\\r"},
                    0,
                    "a\nb\nc\nframe=1\nframe=2\n"},
        CaptureCase{"EndedBySignal", {"print:partial", "raise:9"}, -9, "partial\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandRunnerTest, LogsTheCommandUnquotedBeforeRunningIt) {
    CommandResult result = processor.run_command({child, "print:a b", "eprint:c"});
    EXPECT_EQ(result.returncode, 0);
    EXPECT_EQ(result.output, "a b\nc");
    EXPECT_EQ(log.lines(), strings{"Running: " + child + " print:a b eprint:c"});
}

TEST_F(CommandRunnerTest, WithoutCaptureTheOutputIsEmpty) {
    for (auto [step, status] : {std::pair{"exit:0", 0}, std::pair{"exit:5", 5}}) {
        CommandResult result = processor.run_command({child, step}, false);
        EXPECT_EQ(result.returncode, status);
        EXPECT_EQ(result.output, "");
    }
}

TEST_F(CommandRunnerTest, RunsTheRealFfmpegByItsBareName) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    CommandResult result = processor.run_command({"ffmpeg", "-hide_banner", "-version"});
    EXPECT_EQ(result.returncode, 0);
    EXPECT_NE(result.output.find("ffmpeg version"), std::string::npos);
}

TEST_F(CommandRunnerTest, DrainsBothStreamsTogether) {
    CommandResult result = processor.run_command({child, "err:3000000", "out:3000000"});
    EXPECT_EQ(result.returncode, 0);
    EXPECT_EQ(result.output.size(), 6000001u);
}

TEST_F(CommandRunnerTest, AToolThatCannotRunIsAFailureResult) {
    test::TempFolder temp;
    test::write_unstartable_file(temp / "unstartable");
    test::write_file(temp / "not-executable", "#!/bin/sh\nexit 0\n", 0644);
    for (const std::string& tool :
         {std::string("/nonexistent/tool"), std::string("tarnwick-no-such-tool"),
          (temp / "unstartable").string(), (temp / "not-executable").string()}) {
        SCOPED_TRACE(tool);
        log.clear();
        CommandResult result = processor.run_command({tool, "-version"});
        EXPECT_EQ(result.returncode, -1);
        ASSERT_EQ(result.output.rfind("Error: ", 0), 0u) << result.output;
        std::string error_text = result.output.substr(7);
        EXPECT_FALSE(error_text.empty());
        EXPECT_EQ(log.lines(), (strings{"Running: " + tool + " -version",
                                        "Command execution error: " + error_text}));
        EXPECT_FALSE(processor.has_current_process());
    }
}

TEST_F(CommandRunnerTest, AnEmptyCommandIsAFailureResult) {
    CommandResult result = processor.run_command({});
    EXPECT_EQ(result.returncode, -1);
    EXPECT_EQ(result.output.rfind("Error: ", 0), 0u);
}

TEST_F(CommandRunnerTest, AFailingSinkNeverEscapes) {
    test::ScopedEnv path("PATH", test::search_path_of_the_tools());
    VideoProcessor failing([](const std::string& line) {
        if (line.rfind("Using", 0) != 0)
            throw std::runtime_error("sink broken");
    });
    CommandResult result;
    EXPECT_NO_THROW(result = failing.run_command({child}));
    EXPECT_EQ(result.returncode, -1);
    EXPECT_EQ(result.output, "Error: sink broken");
    EXPECT_NO_THROW(failing.cancel());
}

TEST_F(CommandRunnerTest, CancelWithoutAChildOnlySetsTheFlag) {
    processor.cancel();
    EXPECT_TRUE(processor.is_cancel_requested());
    EXPECT_TRUE(log.lines().empty());
    CommandResult result = processor.run_command({child, "print:done", "exit:4"});
    EXPECT_EQ(result.returncode, 4);
    EXPECT_EQ(result.output, "done\n");
}

// --- the time limit -------------------------------------------------------------------------

TEST_F(CommandRunnerTest, AChildThatOutlivesTheLimitIsKilled) {
    auto start = steady_clock::now();
    // The limit leaves the child time to start and write, also on a busy machine (under wine a
    // start alone can take seconds), yet it is far below the child's five minutes.
    CommandResult captured =
        processor.run_within({child, "print:out", "eprint:partial", "sleep:300000"}, true,
                             std::chrono::seconds(10), std::chrono::seconds(5));
    EXPECT_EQ(captured.returncode, -998);
    EXPECT_EQ(captured.output, "Process timeout: partial");

    CommandResult inherited = processor.run_within(
        {child, "sleep:300000"}, false, std::chrono::milliseconds(300), std::chrono::seconds(5));
    EXPECT_EQ(inherited.returncode, -998);
    EXPECT_EQ(inherited.output, "Process timeout");

    // Killed, not waited for: each child would sleep for five minutes.
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(120));
    EXPECT_FALSE(processor.has_current_process());
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.rfind("Running: ", 0), 0u) << line;
}

TEST_F(CommandRunnerTest, AfterCancelAChildThatOutlivesTheLimitIsTerminated) {
    processor.cancel();
    for (bool capture : {true, false}) {
        SCOPED_TRACE(capture ? "capture" : "no capture");
        log.clear();
        auto start = steady_clock::now();
        CommandResult result =
            processor.run_within({child, "print:x", "sleep:300000"}, capture,
                                 std::chrono::milliseconds(300), std::chrono::seconds(120));
        EXPECT_EQ(result.returncode, -999);
        EXPECT_EQ(result.output, "Process cancelled by user");
        // The child obeys the termination request, well before the grace of two minutes runs out.
        EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(60));
        EXPECT_EQ(log.lines(), (strings{"Running: " + child + " print:x sleep:300000",
                                        "Cancellation requested, terminating process..."}));
        EXPECT_FALSE(processor.has_current_process());
    }
}

TEST_F(CommandRunnerTest, AfterCancelAChildThatIgnoresTerminationIsKilledAfterTheGrace) {
    TARNWICK_SKIP_ON_WINDOWS("a termination request can be ignored only on POSIX (SIGTERM)");
    processor.cancel();
    auto start = steady_clock::now();
    CommandResult result =
        // The child has the whole limit to start ignoring SIGTERM: ample even on a busy machine.
        processor.run_within({child, "ignore-term", "sleep:300000"}, true,
                             std::chrono::milliseconds(5000), std::chrono::milliseconds(700));
    auto elapsed = steady_clock::now() - start;
    EXPECT_EQ(result.returncode, -999);
    EXPECT_EQ(result.output, "Process cancelled by user");
    EXPECT_GE(elapsed, std::chrono::milliseconds(5700));
    // Killed after the grace, not waited for: the child would sleep for five minutes.
    EXPECT_LT(elapsed, std::chrono::seconds(120));
}

}  // namespace
}  // namespace tarnwick
