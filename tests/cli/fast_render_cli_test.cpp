/*
 * Runs the command-line tool as a child process on small clips synthesized with ffmpeg, then
 * judges it by exit status, printed text, JSON events and the files it leaves. The fixture shares
 * one talk clip across a suite, while each test gets its own temporary folder and a TMPDIR inside
 * it, so leftover work files show up. Helpers turn the output into events, and the tests compare
 * the announced plan with the reported result and with what a probe measures in the written file.
 * Error cases run from a table; interruption and input with nothing to cut use clips of their own.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_process.h"
#include "support/test_support.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The clips here run at 30 fps, so this is one frame in seconds, about 0.033. It serves as the
// tolerance wherever a cut may land on the neighbouring frame.
constexpr double kFrame = 1.0 / 30.0;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The number of video frames in a file, counted from its packets.
int count_video_frames(const fs::path& path) {
    // Counting packets avoids decoding, and each H.264 frame is one packet in these files. stoi
    // stops at the newline after the number; empty output becomes -1, which no real frame count
    // can equal.
    std::string text = capture("'" + real_ffprobe() +
                               "' -v error -select_streams v:0 -count_packets -show_entries "
                               "stream=nb_read_packets -of default=nw=1:nk=1 '" +
                               path.string() + "'");
    return text.empty() ? -1 : std::stoi(text);
}

// The JSON lines of a --json run.
std::vector<json> json_lines(const std::string& out) {
    std::vector<json> lines;
    std::istringstream stream(out);
    std::string line;
    while (std::getline(stream, line)) {
        // Blank lines are skipped, but any other text that is not JSON makes parse throw and fails
        // the test. Using this helper therefore also checks that --json keeps plain messages off
        // standard output.
        if (!line.empty())
            lines.push_back(json::parse(line));
    }
    return lines;
}

std::vector<json> events(const std::vector<json>& lines, const std::string& kind) {
    std::vector<json> found;
    for (const json& line : lines) {
        // A line without an "event" key yields the empty default and matches no kind, so it is
        // passed over. The order of the output is kept, which lets the batch test match results to
        // inputs by index.
        if (line.value("event", "") == kind)
            found.push_back(line);
    }
    return found;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    // Directory order is unspecified, so callers compare only the count, or a folder holding a
    // single file. A missing folder throws.
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// 8 s of 160x120 at 30 fps. The sound: loud tone, digital silence 1.5-2.5 s (1.0 s), loud,
// silence 4.0-4.7 s (0.7 s), loud, a quiet tone at about -40 dB 5.5-7.0 s, loud to the end.
void make_talk(const fs::path& path) {
    // An amplitude of 0.01 is 20*log10(0.01) = -40 dB and 0.4 is about -8 dB. A threshold of -30
    // therefore takes the quiet tone for silence and finds three silent periods, while -50 takes
    // it for sound and finds two.
    make_media(path,
               "-f lavfi -i testsrc2=size=160x120:rate=30:duration=8 "
               "-f lavfi -i \"aevalsrc=exprs='0.4*sin(2*PI*300*t)*(lt(t,1.5)+between(t,2.5,4)"
               "+between(t,4.7,5.5)+gte(t,7))+0.01*sin(2*PI*300*t)*gt(t,5.5)*lt(t,7)'"
               ":sample_rate=48000:duration=8\" "
               "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
}

class FastRenderCliTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The folder is created before the line that may skip, because every fixture object reads
        // shared_ to initialize talk_, and that happens before SetUp gets its chance to skip.
        shared_ = new TempFolder("tarnwick_fast_cli_");
        TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
        make_talk(shared_->path() / "talk.mp4");
    }
    void SetUp() override { TARNWICK_SKIP_WITHOUT_REAL_FFMPEG(); }
    static void TearDownTestSuite() {
        delete shared_;
        // The derived error suite inherits this pair of functions and goes through them again with
        // the same static pointer, so it must not be left pointing at the deleted folder.
        shared_ = nullptr;
    }

    CliOutcome run(const std::vector<std::string>& args,
                   std::map<std::string, std::optional<std::string>> env = {}) {
        // emplace leaves an existing entry alone, so a test may pass its own TMPDIR. Otherwise
        // work files go to tmp_, and the checks that tmp_ is empty depend on that.
        env.emplace("TMPDIR", tmp_.string());
        return run_cli(args, env);
    }

    // The plan event of a --dry-run --json run.
    json dry_plan(std::vector<std::string> args) {
        // The fixed options go in front and the input goes last, so {"--fast"} becomes --dry-run
        // --json --fast talk.mp4. Callers pass options only.
        args.insert(args.begin(), {"--dry-run", "--json"});
        args.push_back(talk_.string());
        CliOutcome outcome = run(args);
        // EXPECT is used because the ASSERT macros return without a value, which a function
        // returning json cannot do. For the same reason a missing plan yields an empty object
        // instead of reading the front of an empty vector.
        EXPECT_EQ(outcome.exit_status, 0) << outcome.all();
        std::vector<json> plans = events(json_lines(outcome.out), "plan");
        EXPECT_EQ(plans.size(), 1u) << outcome.out;
        return plans.empty() ? json::object() : plans.front();
    }

    static TempFolder* shared_;
    fs::path talk_ = shared_->path() / "talk.mp4";
    TempFolder temp_;
    // The initializer uses temp_, and members are initialized in order of declaration, so tmp_
    // must stay declared after temp_.
    fs::path tmp_ = [this] {
        fs::create_directories(temp_ / "tmp");
        return temp_ / "tmp";
    }();
};

TempFolder* FastRenderCliTest::shared_ = nullptr;

TEST_F(FastRenderCliTest, FastOutputMatchesTheSnappedPlanAndTheDefaultCut) {
    const fs::path fast_out = temp_ / "fast.mp4";
    // The fixed threshold, which the per-clip path below uses too.
    CliOutcome fast =
        run({"--fast", "--threshold", "-30", "--json", talk_.string(), fast_out.string()});
    ASSERT_EQ(fast.exit_status, 0) << fast.all();
    std::vector<json> lines = json_lines(fast.out);
    std::vector<json> plans = events(lines, "plan");
    std::vector<json> results = events(lines, "result");
    ASSERT_EQ(plans.size(), 1u);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["mode"], "fast");
    EXPECT_FALSE(events(lines, "progress").empty()) << "--json reports progress";

    // Video and audio last what the snapped plan says, within one frame, and agree.
    const double planned = plans[0]["predicted_duration"];
    const double video = probe_duration(fast_out, "v:0");
    const double audio = probe_duration(fast_out, "a:0");
    EXPECT_NEAR(video, planned, kFrame);
    EXPECT_NEAR(audio, planned, kFrame);
    EXPECT_NEAR(audio, video, kFrame);
    EXPECT_NEAR(results[0]["video_duration"].get<double>(), video, 1e-3);
    EXPECT_NEAR(results[0]["audio_duration"].get<double>(), audio, 1e-3);
    // The plan holds whole frames: 3 silences give 4 segments.
    const json& segments = plans[0]["segments"];
    ASSERT_EQ(segments.size(), 4u);
    long frames = 0;
    for (const json& s : segments)
        frames += s["end_frame"].get<long>() - s["first_frame"].get<long>();
    EXPECT_NEAR(planned, frames * kFrame, 1e-9);
    EXPECT_EQ(count_video_frames(fast_out), frames);

    // The same cut as the per-clip path: each segment within one frame of its unsnapped plan, and
    // the per-clip output's frame count within one frame per segment.
    json plain = dry_plan({"--threshold", "-30"});
    ASSERT_EQ(plain["segments"].size(), segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // Snapping to the nearest frame moves an edge by at most half a frame, about 0.0167 s;
        // 1.71 s becomes 1.70 s, for example. The extra 1e-9 absorbs floating-point rounding at
        // exactly half.
        EXPECT_NEAR(segments[i]["start"].get<double>(), plain["segments"][i]["start"].get<double>(),
                    kFrame / 2 + 1e-9);
        EXPECT_NEAR(segments[i]["end"].get<double>(), plain["segments"][i]["end"].get<double>(),
                    kFrame / 2 + 1e-9);
    }
    const fs::path default_out = temp_ / "default.mp4";
    // No threshold is given here, so the frame comparison below also pins the default of this
    // path. Keeping the quiet tone would add about 37 frames (5.71 to 6.93 s), far beyond the
    // allowance of one frame for each of the four segments.
    CliOutcome per_clip = run({"--json", talk_.string(), default_out.string()});
    ASSERT_EQ(per_clip.exit_status, 0) << per_clip.all();
    std::vector<json> per_clip_results = events(json_lines(per_clip.out), "result");
    ASSERT_EQ(per_clip_results.size(), 1u);
    EXPECT_EQ(per_clip_results[0]["mode"], "default");
    EXPECT_FALSE(per_clip_results[0]["video_duration"].is_null());
    EXPECT_LE(std::abs(count_video_frames(default_out) - frames),
              static_cast<long>(segments.size()));
    EXPECT_TRUE(fs::is_empty(tmp_)) << "no work files left behind";
}

TEST_F(FastRenderCliTest, OptionsChangeThePlan) {
    json base = dry_plan({"--fast", "--threshold", "-30"});
    ASSERT_EQ(base["silent_periods"], 3);
    ASSERT_EQ(base["segments"].size(), 4u);
    const double base_end_1 = base["segments"][0]["end"];      // 1.5 s + tail
    const double base_start_2 = base["segments"][1]["start"];  // 2.5 s - lead
    EXPECT_NEAR(base_end_1, 1.5 + 0.21, kFrame);
    EXPECT_NEAR(base_start_2, 2.5 - 0.07, kFrame);

    // A lower threshold hears the quiet tone as sound; a longer minimum skips the 0.7 s pause.
    EXPECT_EQ(dry_plan({"--fast", "--threshold", "-50"})["silent_periods"], 2);
    EXPECT_EQ(dry_plan({"--fast", "--threshold=-50"})["silent_periods"], 2);
    // The silences last 1.0, 0.7 and about 1.5 s. A minimum of 0.8 s drops only the middle one,
    // leaving two silent periods and so three segments.
    EXPECT_EQ(dry_plan({"--fast", "--threshold", "-30", "--min-silence", "0.8"})["silent_periods"],
              2);
    EXPECT_EQ(dry_plan({"--fast", "--threshold", "-30", "--min-silence", "0.8"})["segments"].size(),
              3u);

    // The automatic level, the default, hears the quiet tone over the digital silence as sound,
    // and says how it read the recording.
    for (const json& automatic :
         {dry_plan({"--fast"}), dry_plan({"--fast", "--threshold", "auto"})}) {
        EXPECT_EQ(automatic["silent_periods"], 2);
        EXPECT_EQ(automatic["automatic"], true);
        EXPECT_EQ(automatic["separable"], true);
        // The floor comes from the digital silence and the speech level from the loud tone. A
        // threshold below -60 dB lies under the quiet tone at about -40 dB, which is why only two
        // silent periods remain.
        EXPECT_LT(automatic["noise_floor_db"].get<double>(), -90.0);
        EXPECT_GT(automatic["speech_level_db"].get<double>(), -20.0);
        EXPECT_LT(automatic["threshold_db"].get<double>(), -60.0);
    }
    EXPECT_EQ(base["automatic"], false);
    EXPECT_EQ(base["threshold_db"], -30.0);

    // The defaults seen above are a lead of 0.07 and a tail of 0.21. With 0.3 and 0.4 the first
    // segment ends 0.19 s later and the second starts 0.23 s earlier, so more is kept and the
    // predicted length grows.
    json wide = dry_plan({"--fast", "--threshold", "-30", "--lead", "0.3", "--tail", "0.4"});
    EXPECT_NEAR(wide["segments"][0]["end"].get<double>(), base_end_1 + 0.19, kFrame);
    EXPECT_NEAR(wide["segments"][1]["start"].get<double>(), base_start_2 - 0.23, kFrame);
    EXPECT_GT(wide["predicted_duration"].get<double>(), base["predicted_duration"].get<double>());
    EXPECT_EQ(wide["lead"], 0.3);

    // Without --fast the plan is the per-clip path's: unsnapped, from the same detection.
    json plain = dry_plan({"--threshold", "-30"});
    EXPECT_NEAR(plain["segments"][0]["end"].get<double>(), base_end_1, kFrame);
    // Frame numbers belong to the snapped plan only, so their absence shows that this plan was not
    // rounded to frames.
    EXPECT_FALSE(plain["segments"][0].contains("first_frame"));
}

TEST_F(FastRenderCliTest, DryRunWritesNothing) {
    const fs::path out_dir = temp_ / "out";
    CliOutcome outcome = run({"--dry-run", "--fast", "-o", out_dir.string(), talk_.string()});
    ASSERT_EQ(outcome.exit_status, 0) << outcome.all();
    EXPECT_TRUE(contains(outcome.out, "Predicted output length: ")) << outcome.out;
    EXPECT_TRUE(contains(outcome.out, "  Segment 1: 0.000s to ")) << outcome.out;
    // The folder named with -o must not even be created. The checks after it cover the work folder
    // and the folder of the input, where a stray output would appear as a second name.
    EXPECT_FALSE(fs::exists(out_dir));
    EXPECT_TRUE(fs::is_empty(tmp_));
    EXPECT_EQ(names_in(shared_->path()), std::vector<std::string>{"talk.mp4"});
}

TEST_F(FastRenderCliTest, BatchReportsTheBadInputAndFinishesTheOthers) {
    const fs::path out_dir = temp_ / "out";
    const fs::path second = temp_ / "second take.mp4";
    fs::copy_file(talk_, second);
    const fs::path missing = temp_ / "missing.mp4";
    CliOutcome outcome = run({"--fast", "--json", "-o", out_dir.string(), talk_.string(),
                              missing.string(), second.string()});
    // One failed input is enough for status 1, although the other two are rendered. The missing
    // file sits in the middle so that the run has to carry on past it.
    EXPECT_EQ(outcome.exit_status, 1) << outcome.all();
    EXPECT_TRUE(fs::exists(out_dir / "talk_no_silence.mp4"));
    EXPECT_TRUE(fs::exists(out_dir / "second take_no_silence.mp4"));
    // Two entries exactly: the failed input must leave no empty or partial output behind.
    EXPECT_EQ(names_in(out_dir).size(), 2u);
    EXPECT_TRUE(contains(outcome.err, "Input file not found: " + missing.string())) << outcome.err;

    std::vector<json> results = events(json_lines(outcome.out), "result");
    // Each input gets a result event, failed ones included, in the order of the command line.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0]["success"], true);
    EXPECT_EQ(results[1]["success"], false);
    EXPECT_EQ(results[1]["input"], missing.string());
    EXPECT_EQ(results[2]["success"], true);
    EXPECT_EQ(results[2]["output"], (out_dir / "second take_no_silence.mp4").string());
}

TEST_F(FastRenderCliTest, BatchNeverWritesTwoInputsToOneOutput) {
    // Two inputs named alike in different folders would both become out/talk_no_silence.mp4.
    const fs::path other = temp_ / "other";
    fs::create_directories(other);
    fs::copy_file(talk_, other / "talk.mp4");
    const fs::path out_dir = temp_ / "out";
    CliOutcome outcome = run({"--fast", "--threshold", "-30", "-o", out_dir.string(),
                              talk_.string(), (other / "talk.mp4").string()});
    EXPECT_EQ(outcome.exit_status, 1) << outcome.all();
    EXPECT_TRUE(contains(outcome.err, "Another input of this run is written to " +
                                          (out_dir / "talk_no_silence.mp4").string()))
        << outcome.err;
    // The first input's output stands.
    EXPECT_NEAR(probe_duration(out_dir / "talk_no_silence.mp4", "v:0"), 5.6, kFrame);
}

TEST_F(FastRenderCliTest, NoProgressLineWhenTheOutputIsNoTerminal) {
    CliOutcome outcome = run({"--fast", talk_.string(), (temp_ / "out.mp4").string()});
    ASSERT_EQ(outcome.exit_status, 0) << outcome.all();
    // A carriage return or an ETA would clutter a log or a pipe. The two checks after these make
    // sure the final summary is still printed, so silence alone does not pass.
    EXPECT_FALSE(contains(outcome.all(), "ETA")) << outcome.all();
    EXPECT_FALSE(contains(outcome.all(), "\r"));
    EXPECT_TRUE(contains(outcome.out, "video ")) << outcome.out;
    EXPECT_TRUE(contains(outcome.out, "planned ")) << outcome.out;
}

// script(1) gives the render a pseudo-terminal; everything it writes arrives on script's output.
TEST_F(FastRenderCliTest, ProgressLineOnATerminalIsClearedBeforeTheResult) {
    if (!fs::exists("/usr/bin/script"))
        GTEST_SKIP() << "needs script(1) for a pseudo-terminal";
    fs::path out = temp_ / "out.mp4";
    CliLaunch launch;
    // With -e script returns the exit status of the command, without which the check for 0 would
    // say nothing about the render. -c takes one shell string, hence the quotes around the paths,
    // and /dev/null receives the typescript.
    launch.argv = {"/usr/bin/script", "-qefc",
                   "'" + std::string(TARNWICK_CLI_BINARY) + "' --fast '" + talk_.string() + "' '" +
                       out.string() + "'",
                   "/dev/null"};
    launch.env = {{"TMPDIR", tmp_.string()}};
    CliProcess process(launch);
    CliOutcome outcome = process.finish(60s);
    ASSERT_EQ(outcome.exit_status, 0) << outcome.all();
    EXPECT_TRUE(fs::exists(out));

    const std::string& text = outcome.out;
    std::size_t shown = text.find("%  elapsed ");
    ASSERT_NE(shown, std::string::npos) << text;
    EXPECT_NE(text.find(" ETA ", shown), std::string::npos) << text;
    // The sequence is a carriage return followed by "erase to end of line". Searching from the
    // back finds the last clearing, which must come after the last progress text and before the
    // result, or remains of the progress line would mix with the summary.
    std::size_t cleared = text.rfind("\r\x1b[K");
    ASSERT_NE(cleared, std::string::npos) << "the progress line is never cleared: " << text;
    EXPECT_LT(text.rfind("%  elapsed "), cleared);
    EXPECT_NE(text.find("video ", cleared), std::string::npos)
        << "no result after the cleared line";
}

// One row of the error table. The placeholders are expanded in both the arguments and the expected
// message, since the paths exist only once the test runs. Rows that name no status expect 1, a
// failure with the files; 2 is for misuse of the options.
struct ErrorCase {
    std::string name;
    std::vector<std::string> args;  // {talk}, {video_only}, {temp} stand for paths
    std::string expected_err;
    int exit_status = 1;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name when a
// test fails, where it would otherwise dump the bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* out) {
    *out << c.name;
}

class FastRenderErrorTest : public FastRenderCliTest,
                            public testing::WithParamInterface<ErrorCase> {};

TEST_P(FastRenderErrorTest, OneLineErrorAndNonZeroStatus) {
    const fs::path video_only = temp_ / "silent film.mp4";
    // Only this case needs the clip without sound, so the others skip the encoding. The name is
    // compared as text and must match the row in the table.
    if (GetParam().name == "NoAudioStream") {
        make_media(video_only,
                   "-f lavfi -i testsrc2=size=160x120:rate=30:duration=2 -c:v libx264 "
                   "-preset ultrafast -pix_fmt yuv420p");
    }
    auto expand = [&](std::string text) {
        for (auto [key, value] : {std::pair<std::string, std::string>{"{talk}", talk_.string()},
                                  {"{video_only}", video_only.string()},
                                  {"{temp}", temp_.path().string()}}) {
            // Replaces every occurrence by searching again from the start, so a value must never
            // contain its own placeholder or the loop would not end.
            for (std::size_t at; (at = text.find(key)) != std::string::npos;)
                text.replace(at, key.size(), value);
        }
        return text;
    };
    std::vector<std::string> args;
    for (const std::string& arg : GetParam().args)
        args.push_back(expand(arg));
    // Taken before the run, because some rows name the input itself as the output file or folder,
    // and a wrong run could overwrite the clip that the whole suite shares.
    const auto talk_size = fs::file_size(talk_);

    CliOutcome outcome = run(args);

    EXPECT_EQ(outcome.exit_status, GetParam().exit_status) << outcome.all();
    EXPECT_TRUE(contains(outcome.err, expand(GetParam().expected_err))) << outcome.err;
    // Counts the newlines from the message to the end of standard error. Exactly one means the
    // message is the last line and nothing follows it. Usage errors with status 2 are not held to
    // this.
    if (GetParam().exit_status == 1) {
        std::string error_line =
            outcome.err.substr(outcome.err.find(expand(GetParam().expected_err)));
        EXPECT_EQ(std::count(error_line.begin(), error_line.end(), '\n'), 1) << outcome.err;
    }
    EXPECT_EQ(fs::file_size(talk_), talk_size) << "the input is never touched";
    EXPECT_TRUE(fs::is_empty(tmp_));
}

// The last argument turns each row's name into part of the test name, so names must be unique and
// use only letters, digits and underscores. /proc serves as the unwritable folder because ordinary
// files cannot be created there even by root.
INSTANTIATE_TEST_SUITE_P(
    Table, FastRenderErrorTest,
    testing::Values(
        ErrorCase{"MissingFile",
                  {"--fast", "{temp}/nope.mp4", "{temp}/out.mp4"},
                  "Input file not found: {temp}/nope.mp4"},
        ErrorCase{"Folder", {"--fast", "{temp}", "{temp}/out.mp4"}, "Input is a directory: {temp}"},
        ErrorCase{"NoAudioStream",
                  {"--fast", "{video_only}", "{temp}/out.mp4"},
                  "The input has no audio stream"},
        ErrorCase{"UnwritableOutputFolder",
                  {"--fast", "-o", "/proc", "{talk}"},
                  "Output folder is not writable: /proc"},
        ErrorCase{"OutputFolderIsAFile",
                  {"--fast", "-o", "{talk}", "{talk}"},
                  "Output folder is not a folder: {talk}"},
        ErrorCase{"OutputIsTheInput",
                  {"--fast", "{talk}", "{talk}"},
                  "Output must not be the input file: {talk}"},
        ErrorCase{"LeadWithoutFast",
                  {"--lead", "0.1", "{talk}", "{temp}/out.mp4"},
                  "--min-silence, --lead and --tail need --fast (or --dry-run)",
                  2},
        ErrorCase{"BadNumber",
                  {"--fast", "--tail", "soon", "{talk}", "{temp}/out.mp4"},
                  "invalid value for --tail: 'soon'",
                  2},
        ErrorCase{"ZeroMinSilence",
                  {"--fast", "--min-silence", "0", "{talk}", "{temp}/o.mp4"},
                  "--min-silence must be greater than 0",
                  2},
        ErrorCase{"SeveralInputsWithoutFolder",
                  {"--fast", "{talk}", "{talk}", "{talk}"},
                  "several inputs need -o DIR",
                  2}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

TEST_F(FastRenderCliTest, OutputNamedThroughAnotherPathIsStillTheInput) {
    // The same file reached through "dir/../dir/name": refused, the input untouched.
    const fs::path copy = temp_ / "take.mp4";
    fs::copy_file(talk_, copy);
    const auto size = fs::file_size(copy);
    // Yields a path such as /tmp/x/../x/take.mp4, which differs from the input as text but names
    // the same file. Comparing the two strings would not catch it.
    const fs::path other_name = temp_ / ".." / temp_.path().filename() / "take.mp4";
    CliOutcome outcome = run({"--fast", copy.string(), other_name.string()});
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_TRUE(contains(outcome.err, "Output must not be the input file")) << outcome.err;
    EXPECT_EQ(fs::file_size(copy), size);
}

// A fake ffmpeg that refuses the one-pass command and runs the real one otherwise.
TEST_F(FastRenderCliTest, FallsBackToClipByClipWhenTheOnePassCommandFails) {
    const fs::path bin = temp_ / "bin";
    fs::create_directories(bin);
    // The script fails only when it sees the option that marks the one-pass render, so detection
    // and the clip-by-clip commands still work. It hands over to the real program by its own path,
    // since looking up ffmpeg on PATH would find this script again.
    write_file(bin / "ffmpeg",
               "#!/bin/sh\n"
               "for arg in \"$@\"; do\n"
               "  if [ \"$arg\" = -filter_complex_script ]; then echo 'one pass refused' >&2; "
               "exit 1; fi\n"
               "done\n"
               "exec '" +
                   real_ffmpeg() + "' \"$@\"\n");
    fs::create_symlink(real_ffprobe(), bin / "ffprobe");
    const fs::path out = temp_ / "out.mp4";
    CliOutcome outcome =
        run({"--fast", "--json", talk_.string(), out.string()},
            {{"PATH", bin.string() + ":/usr/bin:/bin"}, {"HOME", (temp_ / "home").string()}});
    ASSERT_EQ(outcome.exit_status, 0) << outcome.all();
    std::vector<json> lines = json_lines(outcome.out);
    std::vector<json> results = events(lines, "result");
    ASSERT_EQ(results.size(), 1u);
    // The run still succeeds, and the mode is what tells that the second route was taken. The
    // lengths must fit the same plan, so falling back does not change the cut.
    EXPECT_EQ(results[0]["mode"], "fast-fallback");
    const double planned = events(lines, "plan").at(0)["predicted_duration"];
    EXPECT_NEAR(probe_duration(out, "v:0"), planned, kFrame);
    EXPECT_NEAR(probe_duration(out, "a:0"), planned, kFrame);
    EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST(FastRenderInterruptTest, CtrlCDuringTheRenderCancelsAndCleansUp) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
#ifndef _WIN32
    TempFolder temp;
    fs::create_directories(temp / "tmp");
    const fs::path input = temp / "long.mp4";
    // The tone sounds for 3 s of every 4 s, giving ten pauses of 1 s. The larger picture and 40 s
    // of length make the render last longer than with the small clips, as the signal has to arrive
    // while it is running.
    make_media(input,
               "-f lavfi -i testsrc2=size=640x360:rate=30:duration=40 "
               "-f lavfi -i \"aevalsrc=exprs='0.4*sin(2*PI*300*t)*lt(mod(t,4),3)'"
               ":sample_rate=48000:duration=40\" "
               "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
    CliLaunch launch;
    launch.argv = {TARNWICK_CLI_BINARY, "--fast", input.string(), (temp / "out.mp4").string()};
    launch.env = {{"TMPDIR", (temp / "tmp").string()}};
    launch.own_process_group = true;
    CliProcess cli(launch);
    // Both waits come before the signal: first the one-pass command has to appear in the output,
    // then a tool has to be running. An earlier signal would interrupt the detection or the
    // startup instead of the render.
    ASSERT_TRUE(cli.wait_for_text("-filter_complex_script", 60s));
    ASSERT_TRUE(wait_for_a_tool(cli.pid(), 60s));
    // A positive pid signals that one process, so the interrupt goes to the command-line tool and
    // not to the ffmpeg it started.
    ASSERT_EQ(kill(cli.pid(), SIGINT), 0);
    CliOutcome outcome = cli.finish(30s);
    // 128 + 2, the shell convention for a process ended by SIGINT.
    EXPECT_EQ(outcome.exit_status, 130) << outcome.all();
    EXPECT_TRUE(contains(outcome.err, "Cancelled by user")) << outcome.err;
    EXPECT_TRUE(fs::is_empty(temp / "tmp"));
#endif
}

// Nothing to cut: every way of running still gives an output, the input's streams copied whole,
// so that a batch has one output per input; a dry run says so and writes nothing.
TEST(NothingToCutTest, TheOutputIsTheInputWhole) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    TempFolder folder;
    const fs::path input = folder / "tone.mp4";
    make_media(input,
               "-f lavfi -i testsrc2=size=160x120:rate=30:duration=3 "
               "-f lavfi -i sine=frequency=300:sample_rate=48000:duration=3 "
               "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
    // One way of running the tool. A trailing "-o" in the options marks the batch form, which
    // takes a folder before the input; the other forms take the input and then an output file.
    struct Case {
        const char* name;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"fast", {"--fast", "--json"}}, {"per-clip, batch", {"--json", "-o"}}, {"plain", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path output = folder / (std::string(c.name) + ".mp4");
        std::vector<std::string> args = c.options;
        if (args.empty() || args.back() != "-o") {
            args.push_back(input.string());
            args.push_back(output.string());
        } else {
            args.push_back((folder / "batch").string());
            args.push_back(input.string());
        }
        CliOutcome outcome = run_cli(args);
        ASSERT_EQ(outcome.exit_status, 0) << outcome.all();
        // Only the batch form ends with the input. There the tool picks the name itself, so
        // tone.mp4 becomes tone_no_silence.mp4 in the folder.
        const fs::path written =
            args.back() == input.string() ? folder / "batch" / "tone_no_silence.mp4" : output;
        EXPECT_NEAR(probe_duration(written, "v:0"), 3.0, kFrame);
        // An AAC frame holds 1024 samples, 21.3 ms at 48 kHz, and a copied stream can only end on
        // a whole frame. The allowance of 0.05 s covers two of them.
        EXPECT_NEAR(probe_duration(written, "a:0"), 3.0, 0.05);
        // The plain run prints text for people, which json_lines could not parse, so it is checked
        // by its wording and leaves the loop body here.
        if (c.options.empty()) {
            EXPECT_TRUE(contains(outcome.out, "nothing was cut")) << outcome.out;
            continue;
        }
        std::vector<json> results = events(json_lines(outcome.out), "result");
        ASSERT_EQ(results.size(), 1u) << outcome.out;
        EXPECT_EQ(results[0]["status"], "nothing_cut");
        EXPECT_EQ(results[0]["success"], true);
    }

    CliOutcome dry = run_cli({"--dry-run", "--json", input.string()});
    ASSERT_EQ(dry.exit_status, 0) << dry.all();
    std::vector<json> results = events(json_lines(dry.out), "result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["status"], "nothing_cut");
    // The output is null instead of a path, so a reader of the events can tell that the dry run
    // left no file.
    EXPECT_TRUE(results[0]["output"].is_null());
}

}  // namespace
}  // namespace tarnwick::test
