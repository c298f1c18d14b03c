#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "cli/cli_process.h"
#include "support/test_support.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A run of the real binary with its temporary folder pointed into the test's own folder, so
// leftovers can be seen.
class CliRunTest : public testing::Test {
protected:
    CliOutcome run(const std::vector<std::string>& args) {
        return run_cli(args, {{temp_dir_variable, utf8(tmp_)}});
    }

    TempFolder temp_;
    fs::path tmp_ = [this] {
        fs::create_directories(temp_ / "tmp");
        return temp_ / "tmp";
    }();
};

TEST_F(CliRunTest, RemovesThePauseAndReportsSuccess) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    // 4 s of tone with 1.5 s of silence in the middle.
    fs::path input = temp_ / "talk.mp4";
    make_media(input,
               "-f lavfi -i testsrc2=size=160x120:rate=15:duration=4 "
               "-f lavfi -i \"aevalsrc=exprs='0.4*sin(2*PI*300*t)*not(between(t,1.5,3))'"
               ":sample_rate=16000:duration=4\" "
               "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
    fs::path output = temp_ / "talk cut.mp4";  // a blank in the name is passed through intact

    CliOutcome outcome = run({input.string(), output.string()});

    ASSERT_EQ(outcome.exit_status, 0) << outcome.all();
    ASSERT_TRUE(fs::exists(output));
    // The engine's log lines come on standard output, then the outcome message.
    EXPECT_TRUE(contains(outcome.out, "Using FFmpeg from: ")) << outcome.out;
    EXPECT_TRUE(contains(outcome.out, "Running: ")) << outcome.out;
    EXPECT_TRUE(contains(outcome.out, "Success!\n\nOriginal: 4.0 seconds\n")) << outcome.out;
    EXPECT_TRUE(contains(outcome.out, "Saved to:\n" + output.string() + "\n")) << outcome.out;
    double duration = probe_duration(output);
    EXPECT_GT(duration, 2.0);
    EXPECT_LT(duration, 3.5);
    EXPECT_TRUE(leftover_work_dirs(tmp_).empty());
}

// The outcome's kind travels as a value: an output whose name holds "cancelled" is not taken for
// a cancellation, neither alone (exit 0, not 130) nor in a batch (the next input still runs).
TEST_F(CliRunTest, NamesThatSayCancelledAreNotCancellations) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    const fs::path first = temp_ / "standup.mp4";
    make_media(first,
               "-f lavfi -i testsrc2=size=160x120:rate=15:duration=3 "
               "-f lavfi -i \"aevalsrc=exprs='0.4*sin(2*PI*300*t)*not(between(t,1,2))'"
               ":sample_rate=16000:duration=3\" "
               "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
    const fs::path second = temp_ / "review.mp4";
    fs::copy_file(first, second);
    const fs::path folder = temp_ / "cancelled meetings";
    fs::create_directories(folder);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<fs::path> outputs;
    };
    const Case cases[] = {
        {"one output",
         {utf8(first), utf8(temp_ / "meeting_cancelled.mp4")},
         {temp_ / "meeting_cancelled.mp4"}},
        {"batch",
         {"-o", utf8(folder), utf8(first), utf8(second)},
         {folder / "standup_no_silence.mp4", folder / "review_no_silence.mp4"}},
        {"batch, --fast",
         {"--fast", "-o", utf8(folder / "fast"), utf8(first), utf8(second)},
         {folder / "fast" / "standup_no_silence.mp4", folder / "fast" / "review_no_silence.mp4"}},
    };
    fs::create_directories(folder / "fast");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliOutcome outcome = run(c.args);
        EXPECT_EQ(outcome.exit_status, 0) << outcome.all();
        EXPECT_FALSE(contains(outcome.all(), "Cancelled by user")) << outcome.all();
        for (const fs::path& output : c.outputs) {
            EXPECT_TRUE(fs::exists(output)) << utf8(output);
        }
    }
}

// One clip that cannot be made fails the run: joining the others would leave a stretch of the
// talk out of the output without a word. The run says which stretch and what the tool said, keeps
// its log lines, and leaves the file the user had at OUTPUT as it was. An ffmpeg wrapper on the
// search path breaks the second clip for real and runs the real ffmpeg for everything else.
struct ClipFailureCase {
    std::string name;
    std::string break_second_clip;  // shell commands run for the second clip's encode
    std::string log_line;           // the engine's line about it
    std::string what;               // how the failure names it
    std::string reason;             // what the tool said
};

void PrintTo(const ClipFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class CliClipFailureTest : public CliRunTest,
                           public testing::WithParamInterface<ClipFailureCase> {};

TEST_P(CliClipFailureTest, FailsNamingTheMissingStretchAndKeepsTheOutput) {
    TARNWICK_SKIP_ON_WINDOWS("an ffmpeg wrapper written as a shell script");
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    const ClipFailureCase& c = GetParam();
    const fs::path input = temp_ / "talk.mp4";
    make_media(input,
               "-f lavfi -i testsrc2=size=160x120:rate=15:duration=6 "
               "-f lavfi -i \"aevalsrc=exprs='0.4*sin(2*PI*300*t)*not(between(t,1.5,2.5)+"
               "between(t,3.5,4.5))':sample_rate=16000:duration=6\" "
               "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
    const fs::path tools = temp_ / "tools";
    write_ffmpeg_wrapper(tools, "segment_001.mp4", c.break_second_clip);
    const fs::path output = temp_ / "talk cut.mp4";
    write_file(output, "the user's earlier video", 0644);

    CliOutcome outcome = run_cli(
        {input.string(), output.string()},
        {{temp_dir_variable, utf8(tmp_)}, {"PATH", utf8(tools) + ":" + std::getenv("PATH")}});

    EXPECT_EQ(outcome.exit_status, 1) << outcome.all();
    EXPECT_TRUE(contains(outcome.out, "  ✗ Segment 2 " + c.log_line + "\n")) << outcome.out;
    EXPECT_FALSE(contains(outcome.all(), "Success!")) << outcome.all();
    std::smatch stretch;
    const std::regex extracting("Extracting segment 2: ([0-9.]+)s to ([0-9.]+)s");
    ASSERT_TRUE(std::regex_search(outcome.out, stretch, extracting)) << outcome.out;
    const std::string expected = "Segment 2 (" + stretch[1].str() + "s to " + stretch[2].str() +
                                 "s) " + c.what +
                                 ", so the output would lack that stretch: " + c.reason + "\n";
    EXPECT_TRUE(contains(outcome.err, expected)) << expected << "\n" << outcome.err;
    EXPECT_FALSE(contains(outcome.out, "Extracting segment 3")) << "went on after the failure";
    EXPECT_EQ(read_file(output), "the user's earlier video");
    EXPECT_TRUE(leftover_work_dirs(tmp_).empty());
    EXPECT_TRUE(leftover_staged_outputs(temp_.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliClipFailureTest,
    testing::Values(
        // The real ffmpeg refuses the clip's encode: it is asked for an encoder that is not there.
        ClipFailureCase{"EncodeFails", missing_encoder_commands, "extraction failed",
                        "could not be extracted", "Unknown encoder 'tarnwick_missing_encoder'"},
        // ffmpeg says it made the clip, but what it wrote is no video.
        ClipFailureCase{"ClipIsNoVideo", "for a do :; done; printf 'not a clip' > \"$a\"; exit 0",
                        "failed verification", "failed verification",
                        "the probe finds no length in the clip ffmpeg wrote"}),
    [](const testing::TestParamInfo<ClipFailureCase>& info) { return info.param.name; });

TEST_F(CliRunTest, FailsOnAFileThatIsNoVideo) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    fs::path input = temp_ / "notes.mp4";
    write_file(input, "this is not a video\n", 0644);
    fs::path output = temp_ / "out.mp4";

    CliOutcome outcome = run({input.string(), output.string()});

    EXPECT_EQ(outcome.exit_status, 1) << outcome.all();
    // Which step gives up depends on how far the ffmpeg fallback of the probe gets.
    EXPECT_TRUE(contains(outcome.err, "Could not get video info\n") ||
                contains(outcome.err, "Failed to extract audio\n"))
        << outcome.err;
    EXPECT_FALSE(contains(outcome.out, "Success!")) << outcome.out;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(leftover_work_dirs(tmp_).empty());
}

// A disk that fills up while the output is written: the run fails, and the file the user had
// at OUTPUT is still there, whole, with nothing beside it. The small disk is a tmpfs mounted in a
// mount namespace of the run's own (needs root).
TEST_F(CliRunTest, FullDiskFailsAndKeepsTheOutput) {
    TARNWICK_SKIP_ON_WINDOWS("a full disk made with unshare and a small tmpfs");
    if (shell("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "unshare -m is not permitted here (no CAP_SYS_ADMIN)";
    fs::path input = temp_ / "talk.mp4";
    make_media(input,
               "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 "
               "-f lavfi -i \"aevalsrc=exprs='0.4*sin(2*PI*300*t)*not(between(t,1.5,3))'"
               ":sample_rate=16000:duration=4\" "
               "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
    const fs::path disk = temp_ / "disk";
    fs::create_directories(disk);
    for (const std::string mode : {"", "--fast"}) {
        SCOPED_TRACE(mode.empty() ? "default" : "--fast");
        // Inside the namespace: mount, place the user's file, run, and report what the disk holds.
        const std::string script =
            "mount -t tmpfs -o size=16k tmpfs '" + disk.string() + "' || exit 99\n" +
            "printf 'the user' > '" + disk.string() + "/out.mp4'\n'" + TARNWICK_CLI_BINARY + "' " +
            mode + " '" + input.string() + "' '" + disk.string() + "/out.mp4' > '" +
            (temp_ / "log.txt").string() + "' 2>&1\nstatus=$?\nls -A '" + disk.string() + "' > '" +
            (temp_ / "listing.txt").string() + "'\ncat '" + disk.string() + "/out.mp4' > '" +
            (temp_ / "kept.txt").string() + "'\nexit $status\n";
        write_file(temp_ / "run.sh", script);
        const int status = shell("TMPDIR='" + tmp_.string() + "' unshare -m sh '" +
                                 (temp_ / "run.sh").string() + "'");
        ASSERT_NE(status, 99) << "could not mount the small disk";
        EXPECT_EQ(status, 1) << read_file(temp_ / "log.txt");
        EXPECT_EQ(read_file(temp_ / "kept.txt"), "the user");
        EXPECT_EQ(read_file(temp_ / "listing.txt"), "out.mp4\n");
        EXPECT_TRUE(leftover_work_dirs(tmp_).empty());
    }
}

TEST_F(CliRunTest, RefusesPathsThatCannotWorkBeforeRunningAnything) {
    fs::path video = temp_ / "video.mp4";
    write_file(video, "original bytes", 0644);
    fs::create_directories(temp_ / "folder");
    // Symbolic links take a privilege on Windows; a hard link names the same file there.
    if (on_windows)
        fs::create_hard_link(video, temp_ / "alias.mp4");
    else
        fs::create_symlink(video, temp_ / "alias.mp4");

    struct Case {
        std::string input;
        std::string output;
        std::string message;
    };
    const Case cases[] = {
        {(temp_ / "missing.mp4").string(), (temp_ / "out.mp4").string(),
         "Error: Input file not found: "},
        {(temp_ / "folder").string(), (temp_ / "out.mp4").string(),
         "Error: Input is a directory: "},
        {video.string(), (temp_ / "folder").string(), "Error: Output is a directory: "},
        {video.string(), video.string(), "Error: Output must not be the input file: "},
        {video.string(), (temp_ / "alias.mp4").string(),
         "Error: Output must not be the input file: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " -> " + c.output);
        CliOutcome outcome = run({c.input, c.output});
        EXPECT_EQ(outcome.exit_status, 1) << outcome.all();
        EXPECT_TRUE(contains(outcome.err, c.message)) << outcome.err;
        EXPECT_FALSE(contains(outcome.out, "Running: ")) << outcome.out;
    }
    EXPECT_EQ(read_file(video), "original bytes");
}

}  // namespace
}  // namespace tarnwick::test
