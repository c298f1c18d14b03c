// Interrupts are POSIX signals here; the Windows build is tested without a console to send
// Ctrl-C to, and ends its tools through their job objects (cli_win32_test.cpp).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "cli/cli_process.h"
#include "support/test_support.h"
#endif

namespace tarnwick::test {
namespace {

#ifdef _WIN32
TEST(CliInterruptTest, SignalsCancelTheRun) {
    GTEST_SKIP() << "POSIX only: SIGINT, SIGTERM and SIGHUP";
}
#else

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct InterruptCase {
    std::string name;
    std::string trigger;         // signal once this text has been printed
    bool whole_group;            // like Ctrl-C at a terminal: the tool being run gets SIGINT too
    std::string not_after = "";  // work that must not be done once the signal has come
};

void PrintTo(const InterruptCase& c, std::ostream* out) {
    *out << c.name;
}

class CliInterruptTest : public testing::TestWithParam<InterruptCase> {
protected:
    static void SetUpTestSuite() {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        media_ = new TempFolder("tarnwick_cli_media_");
        // 20 s with a 1-second pause every 5 seconds: four clips, each decoded from the start,
        // so a run lasts long enough to be interrupted at any step.
        make_media(
            *media_ / "long.mp4",
            "-f lavfi -i testsrc2=size=160x120:rate=25:duration=20 "
            "-f lavfi -i \"aevalsrc=exprs='0.4*sin(2*PI*300*t)*not(between(mod(t,5),3.5,4.5))'"
            ":sample_rate=16000:duration=20\" "
            "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }

    static TempFolder* media_;
};

TempFolder* CliInterruptTest::media_ = nullptr;

TEST_P(CliInterruptTest, CancelsCleansUpKeepsTheOutputAndExitsWith130) {
    const InterruptCase& c = GetParam();
    TempFolder temp;
    fs::create_directories(temp / "tmp");
    fs::path output = temp / "out.mp4";
    write_file(output, "the user's earlier video", 0644);

    CliLaunch launch;
    launch.argv = {TARNWICK_CLI_BINARY, (*media_ / "long.mp4").string(), output.string()};
    launch.env = {{"TMPDIR", (temp / "tmp").string()}};
    launch.own_process_group = true;
    CliProcess cli(launch);

    ASSERT_TRUE(cli.wait_for_text(c.trigger, 60s)) << "never printed: " << c.trigger;
    ASSERT_EQ(kill(c.whole_group ? -cli.pid() : cli.pid(), SIGINT), 0);
    CliOutcome outcome = cli.finish(120s);

    EXPECT_EQ(outcome.exit_status, 130) << outcome.all();
    EXPECT_TRUE(contains(outcome.err, "Cancelled by user\n")) << outcome.all();
    EXPECT_FALSE(contains(outcome.out, "Success!")) << outcome.out;
    if (!c.not_after.empty()) {
        EXPECT_FALSE(contains(outcome.out, c.not_after)) << outcome.out;
    }
    EXPECT_TRUE(leftover_work_dirs(temp / "tmp").empty());
    EXPECT_EQ(read_file(output), "the user's earlier video");
    EXPECT_TRUE(leftover_staged_outputs(temp.path()).empty());
    std::vector<pid_t> leftovers = own_children();
    EXPECT_TRUE(leftovers.empty()) << "a tool outlived tarnwick-cli";
    kill_children(leftovers);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliInterruptTest,
    testing::Values(
        InterruptCase{"AudioExtraction", " -vn ", false},
        InterruptCase{"AudioExtractionFromTerminal", " -vn ", true},
        InterruptCase{"SilenceDetection", "silencedetect=", false},
        InterruptCase{"SilenceDetectionFromTerminal", "silencedetect=", true},
        // The clip being encoded is terminated and no further clip is started...
        InterruptCase{"FirstClip", "Extracting segment 1:", false, "Extracting segment 2:"},
        InterruptCase{"SecondClip", "Extracting segment 2:", false, "Extracting segment 3:"},
        // ...while from a terminal the clip's ffmpeg may die first, so the next one may start,
        // but it is stopped too.
        InterruptCase{"FirstClipFromTerminal", "Extracting segment 1:", true, "Segment 2 created"},
        InterruptCase{"SecondClipFromTerminal", "Extracting segment 2:", true, "Segment 3 created"},
        // A Ctrl-C during the join still counts, even if the join had just finished.
        InterruptCase{"JoinFromTerminal", "Concatenating segments...", true}),
    [](const testing::TestParamInfo<InterruptCase>& info) { return info.param.name; });

TEST(CliTerminateTest, SecondInterruptKillsAToolThatIgnoresTerminationAndStillCleansUp) {
    // Stand-ins for ffmpeg and ffprobe that answer the version probe and otherwise hang,
    // deaf to SIGTERM and SIGINT: only the second Ctrl-C gets the user out, and it kills the
    // tool so that the run can unwind and remove its files.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    TempFolder temp;
    const std::string stubborn =
        "#!/bin/sh\n"
        "if [ \"$1\" = -version ]; then echo \"$(basename \"$0\") version 9.9-test\"; exit 0; fi\n"
        "trap '' TERM INT\n"
        "exec sleep 300\n";
    write_file(temp / "bin" / "ffmpeg", stubborn);
    write_file(temp / "bin" / "ffprobe", stubborn);
    write_file(temp / "in.mp4", "never read", 0644);
    fs::create_directories(temp / "tmp");
    fs::create_directories(temp / "home");

    CliLaunch launch;
    launch.argv = {TARNWICK_CLI_BINARY, (temp / "in.mp4").string(), (temp / "out.mp4").string()};
    launch.env = {{"PATH", (temp / "bin").string() + ":/usr/bin:/bin"},
                  {"HOME", (temp / "home").string()},
                  {"TMPDIR", (temp / "tmp").string()}};
    launch.own_process_group = true;
    CliProcess cli(launch);

    write_file(temp / "out.mp4", "the user's earlier video", 0644);
    ASSERT_TRUE(cli.wait_for_text("Running: ffprobe", 30s));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(kill(cli.pid(), SIGINT), 0);
    ASSERT_TRUE(cli.wait_for_text("Interrupted: cancelling", 5s));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(kill(cli.pid(), SIGINT), 0);

    auto start = std::chrono::steady_clock::now();
    CliOutcome outcome = cli.finish(120s);
    // Killed, not waited for: the tool would sleep for five minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_EQ(outcome.exit_status, 130) << outcome.all();
    EXPECT_TRUE(contains(outcome.err, "Interrupted again: quitting at once.")) << outcome.err;
    EXPECT_TRUE(contains(outcome.err, "Cancelled by user\n")) << outcome.err;
    EXPECT_TRUE(leftover_work_dirs(temp / "tmp").empty());
    EXPECT_EQ(read_file(temp / "out.mp4"), "the user's earlier video");
    std::vector<pid_t> leftovers = own_children();
    EXPECT_TRUE(leftovers.empty()) << "the stubborn tool outlived tarnwick-cli";
    kill_children(leftovers);
}

#endif

}  // namespace
}  // namespace tarnwick::test
