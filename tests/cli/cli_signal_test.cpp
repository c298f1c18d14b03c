// Every way a run of tarnwick-cli can be stopped, on both render paths: the run's tools end, its
// work directory and its temporary output are removed, a file the user had at OUTPUT is kept byte
// for byte, and the exit status tells which signal stopped it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_process.h"
#include "support/fake_tool.h"
#include "support/test_support.h"
#endif

namespace tarnwick::test {
namespace {

#ifdef _WIN32
// Windows has no signals to send; ending the program there is covered by cli_win32_test.cpp.
TEST(CliSignalTest, SignalsEndTheRunCleanly) {
    GTEST_SKIP() << "POSIX only: SIGINT, SIGTERM, SIGHUP and SIGKILL sent to tarnwick-cli";
}
#else

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kEarlierVideo = "the user's earlier video";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Reaps what has ended and kills what still runs, so one failure does not spill into others;
// returns how many were still running.
int kill_running_children() {
    int running = 0;
    for (pid_t pid : own_children()) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            continue;
        ++running;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return running;
}

// Waits until every child of this process has ended (reaping them); false after `bound`.
bool children_end_within(std::chrono::seconds bound) {
    for (auto deadline = std::chrono::steady_clock::now() + bound;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
        bool any = false;
        for (pid_t pid : own_children())
            any = waitpid(pid, nullptr, WNOHANG) != pid || any;
        if (!any)
            return true;
    }
    return false;
}

void age(const fs::path& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - 60s);
}

enum class Stop { program, group, second_interrupt };

struct SignalCase {
    std::string name;
    std::vector<std::string> options;  // {} for the default path, {"--fast"}
    std::string trigger;               // the signal comes once this text has been printed
    int signal;
    Stop stop;
    int exit_status;
    // The run's ffmpeg does not stop when asked to, only when killed: the second Ctrl-C is then
    // sure to come while the run is still cancelling (the real ffmpeg stops within milliseconds,
    // and on a busy machine the run could be over before the second signal came).
    bool stubborn_ffmpeg = false;
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.name;
}

class CliSignalFixture : public testing::Test {
protected:
    static void SetUpTestSuite() {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        media_ = new TempFolder("tarnwick_cli_signals_");
        // Default path: 20 s with a 1-second pause every 5 seconds, each clip decoded from the
        // start, so every step lasts long enough to be interrupted.
        make_media(
            *media_ / "talk.mp4",
            "-f lavfi -i testsrc2=size=160x120:rate=25:duration=20 "
            "-f lavfi -i \"aevalsrc=exprs='0.4*sin(2*PI*300*t)*not(between(mod(t,5),3.5,4.5))'"
            ":sample_rate=16000:duration=20\" "
            "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
        // --fast: large enough that its one ffmpeg pass takes seconds.
        make_media(*media_ / "large.mp4",
                   "-f lavfi -i testsrc2=size=640x360:rate=30:duration=40 "
                   "-f lavfi -i \"aevalsrc=exprs='0.4*sin(2*PI*300*t)*lt(mod(t,4),3)'"
                   ":sample_rate=48000:duration=40\" "
                   "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }

    static fs::path input_for(const SignalCase& c) {
        return c.options.empty() ? *media_ / "talk.mp4" : *media_ / "large.mp4";
    }

    // A folder holding an ffmpeg that answers the version probe and otherwise waits, SIGTERM and
    // SIGINT ignored, until it is killed.
    fs::path stubborn_ffmpeg_folder() {
        const fs::path folder = temp_ / "bin";
        fs::create_directories(folder);
        FakeTool ffmpeg = hanging_tool();
        ffmpeg.version = "ffmpeg version 5.1-stubborn\n";
        ffmpeg.deaf_to_stop = true;
        write_fake_tool(folder / "ffmpeg", ffmpeg);
        return folder;
    }

    // The file the user had at OUTPUT, the work directories and the tools after the run.
    void expect_clean_end() {
        EXPECT_EQ(read_file(output_), kEarlierVideo);
        EXPECT_TRUE(leftover_staged_outputs(temp_.path()).empty());
        EXPECT_TRUE(fs::is_empty(tmp_)) << "a work directory was left behind";
        EXPECT_EQ(kill_running_children(), 0) << "a tool outlived tarnwick-cli";
    }

    static TempFolder* media_;
    TempFolder temp_;
    fs::path tmp_ = [this] {
        fs::create_directories(temp_ / "tmp");
        return temp_ / "tmp";
    }();
    fs::path output_ = [this] {
        write_file(temp_ / "out.mp4", kEarlierVideo, 0644);
        return temp_ / "out.mp4";
    }();
};

TempFolder* CliSignalFixture::media_ = nullptr;

class CliSignalTest : public CliSignalFixture, public testing::WithParamInterface<SignalCase> {};

TEST_P(CliSignalTest, EndsCleanlyAndSaysHow) {
    const SignalCase& c = GetParam();
    CliLaunch launch;
    launch.argv = {TARNWICK_CLI_BINARY};
    launch.argv.insert(launch.argv.end(), c.options.begin(), c.options.end());
    launch.argv.push_back(input_for(c).string());
    launch.argv.push_back(output_.string());
    launch.env = {{"TMPDIR", tmp_.string()}};
    if (c.stubborn_ffmpeg)
        launch.env["PATH"] = utf8(stubborn_ffmpeg_folder()) + ":" + std::getenv("PATH");
    launch.own_process_group = true;
    CliProcess cli(launch);

    ASSERT_TRUE(cli.wait_for_text(c.trigger, 60s)) << "never printed: " << c.trigger;
    ASSERT_TRUE(wait_for_a_tool(cli.pid(), 60s)) << "no tool ran after: " << c.trigger;
    ASSERT_EQ(kill(c.stop == Stop::group ? -cli.pid() : cli.pid(), c.signal), 0);
    if (c.stop == Stop::second_interrupt) {
        ASSERT_TRUE(cli.wait_for_text("Interrupted: cancelling", 10s));
        ASSERT_EQ(kill(cli.pid(), SIGINT), 0);
    }
    CliOutcome outcome = cli.finish(60s);

    EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.all();
    EXPECT_TRUE(contains(outcome.err, "Cancelled by user\n")) << outcome.all();
    if (c.stop == Stop::second_interrupt) {
        EXPECT_TRUE(contains(outcome.err, "Interrupted again: quitting at once.")) << outcome.err;
    }
    expect_clean_end();
}

const std::vector<std::string> kDefault = {};
const std::vector<std::string> kFast = {"--fast"};
const std::string kClip = "Extracting segment 2:";
const std::string kJoin = "Concatenating segments...";
const std::string kRender = "-filter_complex_script";
const std::string kFirstFfmpeg = "Running: ffmpeg ";

INSTANTIATE_TEST_SUITE_P(
    Table, CliSignalTest,
    testing::Values(SignalCase{"InterruptDefault", kDefault, kClip, SIGINT, Stop::program, 130},
                    SignalCase{"CtrlCAtTheTerminalDefault", kDefault, kJoin, SIGINT, Stop::group,
                               130},
                    SignalCase{"TerminateDefault", kDefault, kClip, SIGTERM, Stop::program, 143},
                    SignalCase{"HangUpDefault", kDefault, kJoin, SIGHUP, Stop::program, 129},
                    SignalCase{"SecondCtrlCDefault", kDefault, kFirstFfmpeg, SIGINT,
                               Stop::second_interrupt, 130, true},
                    SignalCase{"InterruptFast", kFast, kRender, SIGINT, Stop::program, 130},
                    SignalCase{"CtrlCAtTheTerminalFast", kFast, kRender, SIGINT, Stop::group, 130},
                    SignalCase{"TerminateFast", kFast, kRender, SIGTERM, Stop::program, 143},
                    SignalCase{"HangUpFast", kFast, kRender, SIGHUP, Stop::program, 129},
                    SignalCase{"SecondCtrlCFast", kFast, kFirstFfmpeg, SIGINT,
                               Stop::second_interrupt, 130, true}),
    [](const testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

// A signal that the program started with ignored stays ignored, as the shell convention has it:
// `nohup tarnwick-cli ... &` survives the terminal's close, and a background job of a
// non-interactive shell (started with SIGINT ignored) survives a Ctrl-C meant for the shell. The
// signals that were not ignored still stop the run.
struct IgnoredCase {
    std::string name;
    std::vector<std::string> options;
    bool through_nohup;        // started by /usr/bin/nohup, which ignores SIGHUP
    std::vector<int> ignored;  // ignored by this test before the program starts
    int signal;                // sent once the run is under way
    int exit_status;           // 0: the run finishes and writes OUTPUT
};

void PrintTo(const IgnoredCase& c, std::ostream* out) {
    *out << c.name;
}

class CliIgnoredSignalTest : public CliSignalFixture,
                             public testing::WithParamInterface<IgnoredCase> {};

TEST_P(CliIgnoredSignalTest, AnIgnoredSignalLeavesTheRunAlone) {
    const IgnoredCase& c = GetParam();
    if (c.through_nohup && !fs::exists("/usr/bin/nohup"))
        GTEST_SKIP() << "needs /usr/bin/nohup";
    const SignalCase run{"", c.options, "", 0, Stop::program, 0};
    CliLaunch launch;
    if (c.through_nohup)
        launch.argv = {"/usr/bin/nohup"};
    launch.argv.push_back(TARNWICK_CLI_BINARY);
    launch.argv.insert(launch.argv.end(), c.options.begin(), c.options.end());
    launch.argv.push_back(input_for(run).string());
    launch.argv.push_back(output_.string());
    launch.env = {{"TMPDIR", tmp_.string()}};
    launch.own_process_group = true;
    launch.ignored_signals = c.ignored;
    CliProcess cli(launch);

    ASSERT_TRUE(cli.wait_for_text(c.options.empty() ? kClip : kRender, 60s));
    ASSERT_EQ(kill(cli.pid(), c.signal), 0);
    CliOutcome outcome = cli.finish(120s);

    EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.all();
    if (c.exit_status == 0) {
        EXPECT_FALSE(contains(outcome.err, "Cancelled by user")) << outcome.all();
        EXPECT_NE(read_file(output_), kEarlierVideo) << "the run did not write OUTPUT";
        EXPECT_TRUE(leftover_staged_outputs(temp_.path()).empty());
        EXPECT_TRUE(fs::is_empty(tmp_)) << "a work directory was left behind";
        EXPECT_EQ(kill_running_children(), 0);
    } else {
        EXPECT_TRUE(contains(outcome.err, "Cancelled by user\n")) << outcome.all();
        expect_clean_end();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliIgnoredSignalTest,
    testing::Values(
        IgnoredCase{"HangUpUnderNohupDefault", kDefault, true, {}, SIGHUP, 0},
        IgnoredCase{"HangUpUnderNohupFast", kFast, true, {}, SIGHUP, 0},
        IgnoredCase{"InterruptInABackgroundJobDefault", kDefault, false, {SIGINT}, SIGINT, 0},
        IgnoredCase{"TerminateUnderNohupStillStops", kDefault, true, {}, SIGTERM, 143},
        IgnoredCase{"HangUpInABackgroundJobStillStops", kFast, false, {SIGINT}, SIGHUP, 129}),
    [](const testing::TestParamInfo<IgnoredCase>& info) { return info.param.name; });

// The terminal goes away: script(1) gives the run a pseudo-terminal and is killed, which hangs
// the terminal up. tarnwick-cli, orphaned, becomes this test's child.
TEST_F(CliSignalTest, ClosedTerminalEndsTheRunCleanly) {
    if (!fs::exists("/usr/bin/script"))
        GTEST_SKIP() << "needs script(1) for a pseudo-terminal";
    for (const std::vector<std::string>& options : {kDefault, kFast}) {
        const SignalCase c{"", options, "", 0, Stop::program, 0};
        SCOPED_TRACE(options.empty() ? "default" : "--fast");
        std::string command = "exec '" + std::string(TARNWICK_CLI_BINARY) + "'";
        for (const std::string& option : options)
            command += " " + option;
        command += " '" + input_for(c).string() + "' '" + output_.string() + "'";
        CliLaunch launch;
        launch.argv = {"/usr/bin/script", "-qefc", command, "/dev/null"};
        launch.env = {{"TMPDIR", tmp_.string()}};
        CliProcess script(launch);
        ASSERT_TRUE(script.wait_for_text(options.empty() ? kClip : kRender, 60s));
        std::this_thread::sleep_for(200ms);
        ASSERT_EQ(kill(script.pid(), SIGKILL), 0);
        script.finish(10s);

        // The run notices the hang-up, cancels, cleans up and exits with 129.
        std::vector<pid_t> orphans = own_children();
        ASSERT_FALSE(orphans.empty()) << "tarnwick-cli was gone at once";
        int status = 0;
        pid_t cli = -1;
        for (auto deadline = std::chrono::steady_clock::now() + 60s;
             cli <= 0 && std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(20ms)) {
            for (pid_t pid : own_children()) {
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    cli = pid;
                    break;
                }
            }
        }
        ASSERT_GT(cli, 0) << "tarnwick-cli did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 129) << status;
        EXPECT_TRUE(children_end_within(10s));
        expect_clean_end();
    }
}

// Killed outright, the program can remove nothing, but no tool outlives it and OUTPUT is as it
// was; its work directory and temporary output are left, and the next run removes them.
TEST_F(CliSignalTest, KilledProgramTakesItsToolsAlongAndTheNextRunSweepsUp) {
    for (const std::vector<std::string>& options : {kDefault, kFast}) {
        const SignalCase c{"", options, "", 0, Stop::program, 0};
        SCOPED_TRACE(options.empty() ? "default" : "--fast");
        CliLaunch launch;
        launch.argv = {TARNWICK_CLI_BINARY};
        launch.argv.insert(launch.argv.end(), options.begin(), options.end());
        launch.argv.push_back(input_for(c).string());
        launch.argv.push_back(output_.string());
        launch.env = {{"TMPDIR", tmp_.string()}};
        CliProcess cli(launch);
        ASSERT_TRUE(cli.wait_for_text(options.empty() ? kJoin : kRender, 60s));
        // Killed while the last step's tool runs (a fixed wait let a fast machine finish first).
        ASSERT_TRUE(wait_for_a_tool(cli.pid(), 60s));
        ASSERT_EQ(kill(cli.pid(), SIGKILL), 0);
        EXPECT_EQ(cli.finish(10s).exit_status, -SIGKILL);

        EXPECT_TRUE(children_end_within(10s)) << "a tool outlived the killed program";
        EXPECT_EQ(read_file(output_), kEarlierVideo);
        const std::vector<std::string> staged = leftover_staged_outputs(temp_.path());
        EXPECT_EQ(staged.size(), 1u);
        EXPECT_FALSE(fs::is_empty(tmp_));

        // A while later (the leftovers' times set back), the next run in the same places
        // removes them before it starts its own work.
        for (const auto& entry : fs::directory_iterator(tmp_))
            age(entry.path());
        for (const std::string& name : staged)
            age(temp_ / name);
        const fs::path other = temp_ / "other.mp4";
        std::vector<std::string> args = options;
        args.push_back((*media_ / "talk.mp4").string());
        args.push_back(other.string());
        CliOutcome next = run_cli(args, {{"TMPDIR", tmp_.string()}});
        EXPECT_EQ(next.exit_status, 0) << next.all();
        EXPECT_TRUE(fs::is_empty(tmp_));
        EXPECT_TRUE(leftover_staged_outputs(temp_.path()).empty());
        fs::remove(other);
    }
}

#endif

}  // namespace
}  // namespace tarnwick::test
