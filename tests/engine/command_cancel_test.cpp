#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "engine/command_runner_support.h"
#include "engine/engine_test_support.h"
#include "support/fake_tool.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

const std::string child = TARNWICK_TEST_CHILD;

// Runs `action` on another thread; joins it on the way out.
class Canceller {
public:
    explicit Canceller(std::function<void()> action) : thread_(std::move(action)) {}
    ~Canceller() { thread_.join(); }

private:
    std::thread thread_;
};

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = steady_clock::now() + timeout;
    while (!condition()) {
        if (steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class CommandCancelConcurrencyTest : public testing::Test {
protected:
    test::LogRecorder log;
    test::LimitedProcessor processor{log.sink()};
    test::TempFolder temp;

    void SetUp() override { log.clear(); }

    // Cancels as soon as `ready` holds while a child is registered.
    std::function<void()> cancel_when(std::function<bool()> ready) {
        return [this, ready = std::move(ready)] {
            bool seen = wait_until([&] { return processor.has_current_process() && ready(); }, 20s);
            EXPECT_TRUE(seen) << "the child never got going";
            processor.cancel();
        };
    }
};

TEST_F(CommandCancelConcurrencyTest, CancelEndsTheRunningChildAndKeepsItsOutput) {
    // The tool writes its process id once it has written its lines, so the cancel comes after.
    const fs::path flag = temp / "started";
    test::FakeTool tool = test::hanging_tool("started\n");
    tool.err = "note";
    tool.pid_file = flag;
    const fs::path program = temp / test::program_file("tool");
    test::write_fake_tool(program, tool);
    auto start = steady_clock::now();
    CommandResult result;
    {
        Canceller canceller(cancel_when([&] { return fs::exists(flag); }));
        result = processor.run_command({test::utf8(program)});
    }
    EXPECT_EQ(result.returncode, -999);
    EXPECT_EQ(result.output, "started\n\nnote");
    EXPECT_LT(steady_clock::now() - start, 10s);
    EXPECT_TRUE(log.contains("Process termination requested..."));
    EXPECT_FALSE(processor.has_current_process());
    EXPECT_TRUE(processor.is_cancel_requested());
}

TEST_F(CommandCancelConcurrencyTest, CancelEndsAChildWhoseOutputIsNotCaptured) {
    auto start = steady_clock::now();
    CommandResult result;
    {
        Canceller canceller(cancel_when([] { return true; }));
        result = processor.run_command({child, "sleep:30000"}, false);
    }
    EXPECT_EQ(result.returncode, -999);
    EXPECT_EQ(result.output, "");
    EXPECT_LT(steady_clock::now() - start, 10s);
    EXPECT_TRUE(log.contains("Process termination requested..."));
    EXPECT_FALSE(processor.has_current_process());
}

TEST_F(CommandCancelConcurrencyTest, CancelEndsARealFfmpegWhateverStatusItLeaves) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    // ffmpeg answers SIGTERM by finishing its output and exiting with a status of its own.
    auto start = steady_clock::now();
    CommandResult result;
    {
        Canceller canceller(cancel_when([&] { return log.lines().size() >= 1; }));
        result = processor.run_command({"ffmpeg", "-nostdin", "-hide_banner", "-re", "-f", "lavfi",
                                        "-i", "anullsrc=r=8000:cl=mono", "-f", "null", "-"});
    }
    EXPECT_EQ(result.returncode, -999);
    EXPECT_LT(steady_clock::now() - start, 20s);
    EXPECT_TRUE(log.contains("Process termination requested..."));
}

TEST_F(CommandCancelConcurrencyTest, AChildThatIgnoresTheRequestEndsAtTheLimit) {
    TARNWICK_SKIP_ON_WINDOWS("a termination request can be ignored only on POSIX (SIGTERM)");
    const fs::path flag = temp / "ignoring";
    test::write_file(temp / "stubborn",
                     "#!/bin/sh\ntrap '' TERM\n: > '" + flag.string() + "'\nexec /bin/sleep 30\n");
    auto start = steady_clock::now();
    CommandResult result;
    {
        Canceller canceller(cancel_when([&] { return fs::exists(flag); }));
        result = processor.run_within({(temp / "stubborn").string()}, true, 1500ms, 500ms);
    }
    EXPECT_EQ(result.returncode, -999);
    EXPECT_EQ(result.output, "Process cancelled by user");
    EXPECT_LT(steady_clock::now() - start, 10s);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Process termination requested...");
    EXPECT_EQ(lines[2], "Cancellation requested, terminating process...");
    EXPECT_FALSE(processor.has_current_process());
}

TEST_F(CommandCancelConcurrencyTest, CancelRacingTheEndOfShortCommands) {
    std::mt19937 random(7);
    for (int round = 0; round < 30; ++round) {
        int child_ms = static_cast<int>(random() % 20);
        int cancel_us = static_cast<int>(random() % 30000);
        CommandResult result;
        {
            Canceller canceller([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(cancel_us));
                processor.cancel();
            });
            result = processor.run_command({child, "sleep:" + std::to_string(child_ms)});
        }
        EXPECT_TRUE(result.returncode == 0 || result.returncode == -999) << result.returncode;
        EXPECT_FALSE(processor.has_current_process());
    }
}

}  // namespace
}  // namespace tarnwick
