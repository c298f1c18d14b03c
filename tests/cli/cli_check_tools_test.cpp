#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli/cli_process.h"
#include "support/fake_tool.h"
#include "support/test_support.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Whether this machine lets an unprivileged test hide a file behind a bind mount in a private
// mount namespace (needed to make /usr/bin/ffmpeg, a fixed candidate on Linux, disappear).
bool can_hide_files() {
    if (on_windows)
        return false;
    static const bool possible =
        shell("/usr/bin/unshare -rm /bin/sh -c 'mount --bind /dev/null /dev/null' 2>/dev/null") ==
        0;
    return possible;
}

// Runs tarnwick-cli with `args` where neither /usr/bin/ffmpeg nor /usr/bin/ffprobe can be run:
// both are covered by an empty, non-executable file, and PATH and HOME point at empty folders.
CliOutcome run_cli_without_tools(const TempFolder& temp, const std::vector<std::string>& args) {
    fs::create_directories(temp / "home");
    fs::create_directories(temp / "empty");
    write_file(temp / "blank", "", 0644);
    std::string script =
        "for tool in /usr/bin/ffmpeg /usr/bin/ffprobe /usr/local/bin/ffmpeg; do "
        "  [ -e \"$tool\" ] && { /bin/mount --bind \"$BLANK\" \"$tool\" || exit 99; }; "
        "done; "
        "PATH=\"$EMPTY\" exec \"$@\"";
    CliLaunch launch;
    launch.argv = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script, "sh", TARNWICK_CLI_BINARY};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.env = {{"BLANK", (temp / "blank").string()},
                  {"EMPTY", (temp / "empty").string()},
                  {"HOME", (temp / "home").string()},
                  {"TMPDIR", temp.path().string()}};
    launch.cwd = temp.path();
    CliProcess process(launch);
    return process.finish(std::chrono::seconds(60));
}

TEST(CliCheckToolsTest, ReportsTheToolsFoundOnThePath) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    CliOutcome outcome = run_cli({"--check-tools"});
    EXPECT_EQ(outcome.exit_status, 0) << outcome.all();
    EXPECT_TRUE(contains(outcome.out, "Using FFmpeg from: ffmpeg\n")) << outcome.out;
    EXPECT_TRUE(contains(outcome.out, "Using FFprobe from: ffprobe\n")) << outcome.out;
    EXPECT_TRUE(contains(outcome.out, "ffmpeg:  found: ffmpeg (" + real_ffmpeg() + " on PATH)"))
        << outcome.out;
    EXPECT_TRUE(contains(outcome.out, "ffprobe: found: ffprobe (" + real_ffprobe() + " on PATH)"))
        << outcome.out;
}

// An ffmpeg that takes longer than the first probe's 2 seconds to answer (a busy machine, a virus
// scanner's first look) is asked once more with a longer wait and found where it is, instead of
// being passed over for another candidate or reported missing.
TEST(CliCheckToolsTest, ASlowFfmpegIsAskedAgainAndFound) {
    TempFolder temp;
    write_fake_tool(temp / "bin" / program_file("ffmpeg"), slow_ffmpeg(3000));
    const std::string path = utf8(temp / "bin") + (on_windows ? ";" : ":") + std::getenv("PATH");
    CliOutcome outcome = run_cli({"--check-tools"}, {{"PATH", path}});
    EXPECT_EQ(outcome.exit_status, 0) << outcome.all();
    EXPECT_TRUE(contains(outcome.out, "Using FFmpeg from: ffmpeg\n")) << outcome.out;
    EXPECT_TRUE(contains(
        outcome.out,
        "ffmpeg:  found: ffmpeg (" + utf8(temp / "bin" / program_file("ffmpeg")) + " on PATH)"))
        << outcome.out;
}

TEST(CliCheckToolsTest, FallsBackToTheSystemFolderWithAnEmptyPath) {
    TARNWICK_SKIP_ON_WINDOWS("the Linux candidates /usr/bin/ffmpeg and /usr/bin/ffprobe");
    if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/ffprobe")) {
        GTEST_SKIP() << "needs ffmpeg and ffprobe in /usr/bin";
    }
    TempFolder temp;
    fs::create_directories(temp / "home");
    fs::create_directories(temp / "empty");
    CliOutcome outcome = run_cli(
        {"--check-tools"},
        {{"PATH", (temp / "empty").string()}, {"HOME", (temp / "home").string()}}, temp.path());
    EXPECT_EQ(outcome.exit_status, 0) << outcome.all();
    EXPECT_TRUE(contains(outcome.out, "Using FFmpeg from: /usr/bin/ffmpeg\n")) << outcome.out;
    EXPECT_TRUE(contains(outcome.out, "Using FFprobe from: /usr/bin/ffprobe\n")) << outcome.out;
    EXPECT_TRUE(contains(outcome.out, "ffmpeg:  found: /usr/bin/ffmpeg\n")) << outcome.out;
}

TEST(CliCheckToolsTest, ReportsAMissingFfprobe) {
    // An ffmpeg on PATH with no ffprobe anywhere near it: the run would still work (the probe
    // falls back to ffmpeg), so the check passes but says so.
    TempFolder temp;
    const fs::path ffmpeg = temp / "bin" / program_file("ffmpeg");
    write_fake_tool(ffmpeg, tool_writing("ffmpeg version 9.9-test\n"));
    fs::create_directories(temp / "home");
    CliOutcome outcome = run_cli({"--check-tools"},
                                 {{"PATH", utf8(temp / "bin")},
                                  {"HOME", utf8(temp / "home")},
                                  {"LOCALAPPDATA", utf8(temp / "home")}},
                                 temp.path());
    EXPECT_EQ(outcome.exit_status, 0) << outcome.all();
    EXPECT_TRUE(contains(outcome.out,
                         "Warning: ffprobe not found. Will use fallback methods for video "
                         "analysis.\n"))
        << outcome.out;
    EXPECT_TRUE(contains(outcome.out, "ffmpeg:  found: ffmpeg (" + utf8(ffmpeg))) << outcome.out;
    EXPECT_TRUE(contains(outcome.out, "ffprobe: not found")) << outcome.out;
}

TEST(CliCheckToolsTest, ReportsNoFfmpegAndFails) {
    TARNWICK_SKIP_ON_WINDOWS("hides /usr/bin/ffmpeg in a private mount namespace");
    if (!can_hide_files())
        GTEST_SKIP() << "no private mount namespaces here (unshare -rm)";
    TempFolder temp;
    CliOutcome outcome = run_cli_without_tools(temp, {"--check-tools"});
    EXPECT_EQ(outcome.exit_status, 1) << outcome.all();
    EXPECT_TRUE(contains(outcome.out, "ffmpeg:  not found\n")) << outcome.out;
    EXPECT_TRUE(contains(outcome.err,
                         "FFmpeg not found. Please install FFmpeg or use the download option in "
                         "the main window.\n"))
        << outcome.err;
}

TEST(CliRunWithoutToolsTest, StopsWithTheEngineMessageBeforeAnyWork) {
    TARNWICK_SKIP_ON_WINDOWS("hides /usr/bin/ffmpeg in a private mount namespace");
    if (!can_hide_files())
        GTEST_SKIP() << "no private mount namespaces here (unshare -rm)";
    TempFolder temp;
    write_file(temp / "in.mp4", "not looked at", 0644);
    CliOutcome outcome =
        run_cli_without_tools(temp, {(temp / "in.mp4").string(), (temp / "out.mp4").string()});
    EXPECT_EQ(outcome.exit_status, 1) << outcome.all();
    EXPECT_EQ(outcome.err,
              "FFmpeg not found. Please install FFmpeg or use the download option in the main "
              "window.\n");
    EXPECT_FALSE(fs::exists(temp / "out.mp4"));
    EXPECT_TRUE(leftover_work_dirs(temp.path()).empty());
}

}  // namespace
}  // namespace tarnwick::test
