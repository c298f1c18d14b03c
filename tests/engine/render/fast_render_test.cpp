/*
 * Checks how a cut plan is made, verified and rendered, from plain arithmetic up to real encodes.
 * Stretches in seconds are snapped to half-open frame ranges, or to milliseconds when there is no
 * picture, and the length the plan predicts is then the yardstick for probed outputs. The table
 * tests need no tools; the rendering tests build small media with the real ffmpeg and skip where
 * it is absent. Further tests check that a file at the output path is replaced just on success,
 * and that a running command reports its progress and can be cancelled from another thread.
 */
#include "engine/render/fast_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/analysis/sound_analysis.h"
#include "engine/plan/render_plan.h"
#include "engine/probe/stream_probe.h"
#include "engine/progress_runner.h"
#include "engine/render/filter_script.h"
#include "engine/video_processor.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One row of the snapping table: the stretches to keep, in seconds, and the frame ranges expected
// from them. A range is half-open, so {0, 66} is frames 0 to 65, 66 frames long.
struct SnapCase {
    std::string name;
    std::vector<KeepSegment> segments;
    double fps;
    std::vector<FrameSegment> expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name; without
// it a failing case would be shown as raw bytes.
void PrintTo(const SnapCase& c, std::ostream* out) {
    *out << c.name;
}

class SnapToFramesTest : public testing::TestWithParam<SnapCase> {};

TEST_P(SnapToFramesTest, SnapsToTheNearestFrameAndMerges) {
    RenderPlan plan = snap_to_frames(GetParam().segments, GetParam().fps);
    EXPECT_EQ(plan.segments, GetParam().expected);
}

// A time becomes the nearest whole frame: 2.21 s at 30 fps is 66.3, so 66, and 2.93 s is 87.9, so
// 88. The 0.04 s stretch is dropped although its ends round to different frames (30 and 31), while
// 1.06 and 1.14 s at 10 fps both round to 11 and leave nothing. At 30 fps 1.0 and 1.01 s both give
// frame 30, so those two ranges join into {0, 60}. The rows' names become test names, so they must
// be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, SnapToFramesTest,
    testing::Values(SnapCase{"NearestFrame",
                             {{0, 2.21}, {2.93, 6.21}, {7.43, 10.0}},
                             30,
                             {{0, 66}, {88, 186}, {223, 300}}},
                    SnapCase{"ShortSegmentsAreLeftOutAsThePerClipPathDoes",
                             {{1.0, 1.04}, {2.0, 3.0}},
                             30,
                             {{60, 90}}},
                    SnapCase{"SegmentThatSnapsToNothing", {{1.06, 1.14}}, 10, {}},
                    SnapCase{"TouchingAfterSnappingMerge", {{0, 1.0}, {1.01, 2.0}}, 30, {{0, 60}}},
                    SnapCase{"NtscRate", {{1.0, 2.0}}, 30000.0 / 1001.0, {{30, 60}}},
                    SnapCase{"NegativeStartClamps", {{-0.01, 1.0}}, 25, {{0, 25}}},
                    SnapCase{"UnknownRateCountsAsThirty", {{0.5, 1.0}}, 0, {{15, 30}}}),
    [](const testing::TestParamInfo<SnapCase>& info) { return info.param.name; });

// The ranges are {0, 66} and {88, 186}, which makes 66 + 98 = 164 frames.
TEST(RenderPlanTest, PredictsWholeFrames) {
    RenderPlan plan = snap_to_frames({{0, 2.21}, {2.93, 6.21}}, 30);
    EXPECT_EQ(plan.total_frames(), 164);
    EXPECT_DOUBLE_EQ(plan.duration(), 164 / 30.0);
    // rendered_length stays in unsnapped seconds, so it gives 2.21 and not 66 / 30 = 2.2, yet it
    // leaves out the 0.04 s stretch as the plan would.
    EXPECT_DOUBLE_EQ(rendered_length({{0, 2.21}, {3.0, 3.04}}), 2.21);
}

TEST(RenderPlanTest, SoundOnlyPlansEndWhereTheSoundDoes) {
    // An MP3 states some milliseconds more than it decodes to; a truncated file far more, and
    // keeps its stated length so that the output check finds it out.
    EXPECT_DOUBLE_EQ(sound_only_length(20.04, 20.01), 20.01);
    EXPECT_DOUBLE_EQ(sound_only_length(20.0, 9.1), 20.0);
    // Sound said to end after the stated length does not stretch the plan, and with no known end
    // of the sound the stated length stands.
    EXPECT_DOUBLE_EQ(sound_only_length(20.0, 20.5), 20.0);
    EXPECT_DOUBLE_EQ(sound_only_length(20.0, std::nullopt), 20.0);
    // Without a picture the ranges count milliseconds: 1.2344 s becomes 1234. The 0.04 s stretch
    // is left out here as well.
    RenderPlan plan = snap_sound_only({{0, 1.2344}, {3.0, 3.04}, {5.0, 6.0}});
    EXPECT_FALSE(plan.has_video);
    EXPECT_EQ(plan.segments, (std::vector<FrameSegment>{{0, 1234}, {5000, 6000}}));
}

// One row for the length check. The numbers in facts begin with the video's and the audio's length
// in seconds, -1 where that stream is missing. pieces is the number of clips joined into the
// output, and the tolerance grows with it.
struct LengthCase {
    std::string name;
    StreamFacts facts;
    std::string problem;  // empty: the lengths agree
    bool sound_only = false;
    std::size_t pieces = 1;
};

void PrintTo(const LengthCase& c, std::ostream* out) {
    *out << c.name;
}

class CheckRenderLengthsTest : public testing::TestWithParam<LengthCase> {};

TEST_P(CheckRenderLengthsTest, OneFrameTolerancePerPiece) {
    // 60 frames, 2.0 s; or 2000 ms of sound.
    RenderPlan plan =
        GetParam().sound_only ? snap_sound_only({{0, 2.0}}) : snap_to_frames({{0, 2.0}}, 30);
    std::optional<std::string> problem =
        check_render_lengths(plan, GetParam().facts, GetParam().pieces);
    if (GetParam().problem.empty()) {
        // The streamed text is evaluated after a failure alone, when problem holds a value, so the
        // dereference is valid there.
        EXPECT_FALSE(problem) << *problem;
    } else {
        // Fatal, because the next line dereferences problem.
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find(GetParam().problem), std::string::npos) << *problem;
    }
}

// At 30 fps a frame lasts 0.033 s, so 2.03 s passes for a 2.0 s plan and 2.04 s does not. Three
// joined pieces allow 0.1 s: 2.09 s passes, 2.11 s fails. NAN compares false with everything, so a
// test for "difference too large" alone would let it through; the row demands a mismatch. A
// sound-only plan accepts 2.02 s and rejects 1.9 s, and it rejects a video stream even when the
// lengths agree.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckRenderLengthsTest,
    testing::Values(
        LengthCase{"Exact", {true, true, 2.0, 2.0, 2.0, 30, 48000}, ""},
        LengthCase{"WithinAFrame", {true, true, 2.03, 2.01, 2.03, 30, 48000}, ""},
        LengthCase{
            "VideoAFrameAndMoreLong", {true, true, 2.04, 2.0, 2.04, 30, 48000}, "video lasts"},
        LengthCase{"AudioDrifted", {true, true, 2.0, 2.1, 2.1, 30, 48000}, "audio lasts"},
        LengthCase{"NoAudio", {true, false, 2.0, -1, 2.0, 30, 0}, "no measurable audio"},
        LengthCase{"NoVideo", {false, true, -1, 2.0, 2.0, 0, 48000}, "no measurable video"},
        LengthCase{"UnreadableLength", {true, true, NAN, 2.0, 2.0, 30, 48000}, "video lasts"},
        LengthCase{"AFramePerJoinedPiece", {true, true, 2.09, 2.06, 2.09, 30, 48000}, "", false, 3},
        LengthCase{"MoreThanAFramePerJoinedPiece",
                   {true, true, 2.11, 2.06, 2.11, 30, 48000},
                   "video lasts",
                   false,
                   3},
        LengthCase{
            "SoundOnlyWithinAnEncoderFrame", {false, true, -1, 2.02, 2.02, 0, 48000}, "", true},
        LengthCase{"SoundOnlyShort", {false, true, -1, 1.9, 1.9, 0, 48000}, "audio lasts", true},
        LengthCase{"SoundOnlyGotVideo",
                   {true, true, 2.0, 2.0, 2.0, 30, 48000},
                   "a video stream, the input none",
                   true}),
    [](const testing::TestParamInfo<LengthCase>& info) { return info.param.name; });

// ffprobe states these numbers as strings and the frame rate as a fraction, so "30000/1001" must
// come out as the quotient. The blank lines after the closing brace must not upset the parser, and
// text with no JSON in it gives an empty result.
TEST(StreamFactsTest, ReadsFfprobeJsonWithTextAround) {
    auto facts = parse_stream_facts(
        "{\"streams\":[{\"codec_type\":\"video\",\"r_frame_rate\":\"30000/1001\","
        "\"duration\":\"4.004000\"},{\"codec_type\":\"audio\",\"sample_rate\":\"44100\","
        "\"duration\":\"4.010000\"}],\"format\":{\"duration\":\"4.010000\"}}\n\n");
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->has_video);
    EXPECT_TRUE(facts->has_audio);
    EXPECT_DOUBLE_EQ(facts->fps, 30000.0 / 1001.0);
    EXPECT_DOUBLE_EQ(facts->video_duration, 4.004);
    EXPECT_DOUBLE_EQ(facts->audio_duration, 4.01);
    EXPECT_EQ(facts->audio_sample_rate, 44100);
    EXPECT_FALSE(parse_stream_facts("no json here"));
}

// The value is the last out_time_us in the text, turned from microseconds into seconds: 1250000
// gives 1.25. A negative result stands for no usable time, which keeps it apart from a real
// position of 0.
TEST(ProgressTextTest, TakesTheLastOutputTime) {
    EXPECT_DOUBLE_EQ(last_progress_seconds("frame=1\nout_time_us=500000\nprogress=continue\n"
                                           "out_time_us=1250000\nprogress=continue\n"),
                     1.25);
    EXPECT_LT(last_progress_seconds("progress=continue\n"), 0.0);
    EXPECT_LT(last_progress_seconds("out_time_us=N/A\n"), 0.0);
}

// Renders a plan with the real ffmpeg, as render_fast's one-pass command does.
class OnePassRenderTest : public testing::Test {
protected:
    void SetUp() override { TARNWICK_SKIP_WITHOUT_REAL_FFMPEG(); }

    // Writes the plan's filter graph to a file and runs the command through the shell. It returns
    // void because a fatal ASSERT needs that; a failure ends this helper alone, and the calling
    // test goes on to its own checks.
    void render(const RenderPlan& plan, const fs::path& output) {
        fs::path script = temp_ / "filter.txt";
        // The unnamed stream closes at the end of the statement, so the script is complete on disk
        // before ffmpeg opens it.
        std::ofstream(script) << build_filter_script(plan);
        std::string command;
        // Single quotes keep the shell from touching spaces and brackets in the arguments; this
        // holds as long as no argument has a single quote of its own.
        for (const std::string& arg : one_pass_command(test::real_ffmpeg(), input_.string(),
                                                       script.string(), output.string()))
            command += "'" + arg + "' ";
        ASSERT_EQ(test::shell(command + ">/dev/null 2>" + (temp_ / "err.txt").string()), 0)
            << test::read_file(temp_ / "err.txt");
    }

    test::TempFolder temp_;
    // Declared after temp_, because members are initialised in declaration order and the lambda
    // uses that folder. Its 40 s at 30 fps make 1200 frames, just enough for the 600 alternating
    // frames below.
    fs::path input_ = [this] {
        fs::path path = temp_ / "in.mp4";
        test::make_media(path,
                         "-f lavfi -i testsrc2=size=160x120:rate=30:duration=40 "
                         "-f lavfi -i sine=frequency=300:sample_rate=48000:duration=40 "
                         "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
        return path;
    }();
};

TEST_F(OnePassRenderTest, HundredsOfSegmentsKeepEveryFrameAndSample) {
    // 600 segments of one frame each, one frame apart: a select expression of this size fails;
    // the segment/concat graph must not.
    RenderPlan plan;
    // The plan is filled by hand, since snap_to_frames leaves out stretches as short as one frame
    // at this rate.
    plan.fps = 30;
    // Takes the odd frames: {1, 2} first and {1199, 1200} last, which ends with the input. 600
    // frames at 30 fps give the 20 s expected below.
    for (int i = 0; i < 600; ++i)
        plan.segments.push_back({2 * i + 1, 2 * i + 2});
    const fs::path output = temp_ / "many.mp4";
    render(plan, output);
    EXPECT_NEAR(test::probe_duration(output, "v:0"), 20.0, 1.0 / 30);
    EXPECT_NEAR(test::probe_duration(output, "a:0"), 20.0, 1.0 / 30);
}

TEST_F(OnePassRenderTest, PlanThatStartsAtZeroAndReachesTheEnd) {
    // The outer ends become frames 0 and 1200, the very edges of the input, so nothing is cut
    // before the first range or after the last. 4.25 s falls halfway between frames 127 and 128;
    // comparing with plan.duration() keeps the checks independent of how that is rounded.
    RenderPlan plan = snap_to_frames({{0, 1.5}, {3.0, 4.25}, {38.0, 40.0}}, 30);
    const fs::path output = temp_ / "ends.mp4";
    render(plan, output);
    auto video = test::probe_duration(output, "v:0");
    auto audio = test::probe_duration(output, "a:0");
    EXPECT_NEAR(video, plan.duration(), 1.0 / 30);
    EXPECT_NEAR(audio, plan.duration(), 1.0 / 30);
}

// A picture that runs on after the sound, which ends in silence: the cut ends with the sound's
// last stretch and its tail, and keeps no clip of lead plus picture alone after it.
TEST(PlanCutTest, PictureLongerThanTheSoundEndsWithTheLastSound) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    test::TempFolder folder;
    const fs::path input = folder / "in.mp4";
    // The tone lasts 2 s and is padded with silence to 5 s while the picture runs for 6 s, so the
    // last second has no sound at all.
    test::make_media(input,
                     "-f lavfi -i testsrc2=size=160x120:rate=30:duration=6 "
                     "-f lavfi -i sine=frequency=300:sample_rate=48000:duration=2,apad=whole_dur=5 "
                     "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac");
    VideoProcessor processor([](const std::string&) {});
    // Two routes lead to a plan: plan_cut in one go, and an analysis of the sound from which a
    // plan is then worked out. Both must arrive at the same cut.
    const PlanOutcome detected = plan_cut(processor, input.string(), SilenceSettings{});
    ASSERT_TRUE(detected.plan) << detected.error;
    const AnalysisOutcome analysed = analyze_sound(processor, input.string());
    ASSERT_TRUE(analysed.analysis) << analysed.error;
    const CutPlan from_envelope = plan_from_analysis(*analysed.analysis, SilenceSettings{});
    for (const CutPlan* plan : {&*detected.plan, &from_envelope}) {
        ASSERT_EQ(plan->frames.segments.size(), 1u);
        EXPECT_EQ(plan->frames.segments[0].first_frame, 0);
        // The tone ends at 2 s and the tail adds 0.21 s. The tolerance leaves room for rounding to
        // a frame and for where exactly each route sees the tone end.
        EXPECT_NEAR(plan->frames.time_of(plan->frames.segments[0].end_frame), 2.21, 0.05);
    }
}

// A render replaces the user's file at the output only when it has passed its checks; every way
// it can fail leaves that file byte for byte as it was, with nothing beside it.
TEST(FastRenderOutputTest, OutputIsReplacedOnlyByACheckedRender) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    test::TempFolder folder;
    fs::create_directories(folder / "tmp");
    // A temporary folder of its own lets the test see at the end of each round whether a render
    // left anything there.
    test::ScopedEnv tmpdir("TMPDIR", (folder / "tmp").string());
    const fs::path input = folder / "in.mp4";
    test::make_media(input,
                     "-f lavfi -i testsrc2=size=160x120:rate=30:duration=4 "
                     "-f lavfi -i sine=frequency=300:sample_rate=48000:duration=4 "
                     "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
    // A stand-in that answers the version probe and fails every render.
    const fs::path broken = folder / "broken";
    // Both the one-pass attempt and the clip-by-clip fallback go through this script, so the
    // message expected for the case is the fallback's, which names segment 1.
    test::write_file(broken / "ffmpeg", "#!/bin/sh\n[ \"$1\" = -version ] && exec '" +
                                            test::real_ffmpeg() + "' \"$@\"\nexit 1\n");
    fs::create_symlink(test::real_ffprobe(), broken / "ffprobe");
    RenderPlan too_long;  // six seconds from a four-second input
    // ffmpeg finishes such a plan without an error, so the length check is what has to catch it.
    too_long.fps = 30;
    too_long.segments = {{0, 180}};

    struct Case {
        const char* name;
        RenderPlan plan;
        bool broken_tool;
        bool cancelled_first;
        std::string message_start;  // empty: success
    };
    const Case cases[] = {
        {"checks pass", snap_to_frames({{0, 1.5}, {2.5, 4.0}}, 30), false, false, ""},
        {"lengths differ from the plan", too_long, false, false, "Output does not match the plan"},
        {"the tool fails, one pass and clip by clip", snap_to_frames({{0, 1.5}}, 30), true, false,
         "Failed to render segment 1"},
        {"cancelled", snap_to_frames({{0, 1.5}}, 30), false, true, "Cancelled by user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path output = folder / "out.mp4";
        test::write_file(output, "the user's earlier video", 0644);
        std::optional<test::ScopedEnv> path;
        if (c.broken_tool)
            path.emplace("PATH", broken.string() + ":/usr/bin:/bin");
        VideoProcessor processor([](const std::string&) {});
        // The request comes before the render and must still stop it.
        if (c.cancelled_first)
            processor.cancel_run();

        const RenderOutcome outcome =
            render_fast(processor, input.string(), output.string(), c.plan);

        EXPECT_EQ(outcome.success, c.message_start.empty()) << outcome.message;
        // rfind from position 0 tests for a prefix; an empty message_start fits every message.
        EXPECT_EQ(outcome.message.rfind(c.message_start, 0), 0u) << outcome.message;
        if (c.message_start.empty()) {
            EXPECT_NEAR(test::probe_duration(output, "v:0"), c.plan.duration(), 1.0 / 30);
        } else {
            EXPECT_EQ(test::read_file(output), "the user's earlier video");
        }
        // directory_iterator also lists dot files, so a hidden temporary output left behind would
        // show up as an extra name.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"broken", "in.mp4", "out.mp4", "tmp"}));
        EXPECT_TRUE(fs::is_empty(folder / "tmp"));
    }

    // An output in a folder that does not exist is named as it was given, not by the hidden
    // temporary file beside it.
    VideoProcessor processor([](const std::string&) {});
    const fs::path missing = folder / "no such folder";
    const RenderOutcome outcome = render_fast(
        processor, input.string(), (missing / "out.mp4").string(), snap_to_frames({{0, 1.5}}, 30));
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.message, "Error: The output's folder does not exist: " + missing.string() +
                                   " (for " + (missing / "out.mp4").string() + ")");
    // The failed render must not have created the folder as a side effect.
    EXPECT_FALSE(fs::exists(missing));
}

TEST(ProgressRunnerConcurrencyTest, ReportsProgressAndCancelsPromptly) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    VideoProcessor processor([](const std::string&) {});
    // Written by the progress callback and read by the canceller thread, hence atomic.
    std::atomic<int> reports{0};
    std::atomic<double> last{0.0};
    // Waits for two reports, then cancels. After 600 waits of 50 ms, 30 s in all, it cancels
    // regardless, so the command does not run its full length even when no progress arrives; the
    // check on the count then fails the test.
    std::thread canceller([&] {
        for (int i = 0; i < 600 && reports.load() < 2; ++i)
            std::this_thread::sleep_for(50ms);
        processor.cancel();
    });
    auto started = std::chrono::steady_clock::now();
    // Realtime reading makes the command last ten minutes unless cancelled.
    CommandResult result = run_with_progress(processor,
                                             {test::real_ffmpeg(), "-nostdin", "-re", "-f", "lavfi",
                                              "-i", "testsrc2=size=160x120:rate=30:duration=600",
                                              "-f", "null", "-progress", "pipe:1", "-nostats", "-"},
                                             [&](double seconds) {
                                                 // Reported positions may repeat but must not run
                                                 // backwards.
                                                 EXPECT_GE(seconds, last.load());
                                                 last = seconds;
                                                 ++reports;
                                             });
    // Joined before anything leaves this scope, as a std::thread destroyed while joinable ends the
    // program.
    canceller.join();
    EXPECT_EQ(result.returncode, CommandResult::cancelled);
    EXPECT_GE(reports.load(), 2);
    // Twice the canceller's longest wait, and far below the 600 s the command would take.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

// A program that cannot be started gives a failed result with an "Error: " text instead of an
// exception, and an empty progress callback is accepted.
TEST(ProgressRunnerTest, MissingToolIsAFailedCommand) {
    VideoProcessor processor([](const std::string&) {});
    CommandResult result = run_with_progress(processor, {"/nonexistent/ffmpeg", "-version"}, {});
    EXPECT_EQ(result.returncode, CommandResult::failed);
    EXPECT_EQ(result.output.rfind("Error: ", 0), 0u) << result.output;
}

}  // namespace
}  // namespace tarnwick
