/*
 * Checks how playback_schedule turns a RenderPlan, a media length, a mode and a start time into
 * frame pieces with fades, and how joint_gain gives the volume at one moment of a piece. One plan
 * of three segments serves a table of start times; smaller plans cover very short segments and the
 * frame-to-sample conversion. Frame ranges are half-open, so {599, 600} is one frame, and fades
 * are in seconds.
 */
#include "engine/playback/playback_schedule.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

using Pieces = std::vector<PlaybackPiece>;

// Three segments at 30 fps: 0-4.2 s, 5.1-9.7 s and 11.4-20 s.
RenderPlan three_segments() {
    RenderPlan plan;
    plan.fps = 30.0;
    plan.segments = {{0, 126}, {153, 291}, {342, 600}};
    return plan;
}

// In seconds. The segments of three_segments are far longer than four fades (20 ms), so the table
// never expects a shortened fade.
constexpr double kFade = 0.005;

struct ScheduleCase {
    // Becomes part of the googletest name, so it must be unique and hold no spaces or punctuation.
    const char* name;
    PlaybackMode mode;
    double from;
    Pieces expected;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ScheduleCase.
void PrintTo(const ScheduleCase& c, std::ostream* out) {
    *out << c.name;
}

class PlaybackScheduleTest : public testing::TestWithParam<ScheduleCase> {};

TEST_P(PlaybackScheduleTest, PlaysWhatTheRenderKeeps) {
    const ScheduleCase& c = GetParam();
    const PlaybackSchedule schedule = playback_schedule(three_segments(), 20.0, c.mode, c.from);
    EXPECT_EQ(schedule.rate, 30.0);
    // Asserted, because the loop below indexes both lists by the expected size.
    ASSERT_EQ(schedule.pieces.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
        SCOPED_TRACE("piece " + std::to_string(i));
        EXPECT_EQ(schedule.pieces[i].first, c.expected[i].first);
        EXPECT_EQ(schedule.pieces[i].end, c.expected[i].end);
        EXPECT_EQ(schedule.pieces[i].segment_first, c.expected[i].segment_first);
        EXPECT_EQ(schedule.pieces[i].segment_end, c.expected[i].segment_end);
        EXPECT_DOUBLE_EQ(schedule.pieces[i].fade_in, c.expected[i].fade_in);
        EXPECT_DOUBLE_EQ(schedule.pieces[i].fade_out, c.expected[i].fade_out);
    }
}

// A start time is rounded down to a frame: 6.0 s is frame 180, and 19.99 s is 599.7, so frame 599.
// The piece then starts inside its segment but keeps the segment's own bounds and fades. In cut
// mode 10.0 s is frame 300, in the gap between 291 and 342, so playback starts at 342. The
// original mode keeps that gap, has no joints to fade, and moves a negative start to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlaybackScheduleTest,
    testing::Values(
        // The render fades the sound in and out at every joint, not at the ends of the cut.
        ScheduleCase{"FromTheStart",
                     PlaybackMode::cut,
                     0.0,
                     {{0, 126, 0, 126, 0.0, kFade},
                      {153, 291, 153, 291, kFade, kFade},
                      {342, 600, 342, 600, kFade, 0.0}}},
        ScheduleCase{"FromInsideASegment",
                     PlaybackMode::cut,
                     6.0,
                     {{180, 291, 153, 291, kFade, kFade}, {342, 600, 342, 600, kFade, 0.0}}},
        ScheduleCase{"FromAFramesStartTime",
                     PlaybackMode::cut,
                     181.0 / 30.0,
                     {{181, 291, 153, 291, kFade, kFade}, {342, 600, 342, 600, kFade, 0.0}}},
        ScheduleCase{
            "FromARemovedStretch", PlaybackMode::cut, 10.0, {{342, 600, 342, 600, kFade, 0.0}}},
        ScheduleCase{
            "FromTheLastFrame", PlaybackMode::cut, 19.99, {{599, 600, 342, 600, kFade, 0.0}}},
        ScheduleCase{"FromTheEnd", PlaybackMode::cut, 20.0, {}},
        ScheduleCase{"OriginalFromARemovedStretch",
                     PlaybackMode::original,
                     10.0,
                     {{300, 600, 300, 600, 0.0, 0.0}}},
        ScheduleCase{
            "OriginalBeforeTheStart", PlaybackMode::original, -1.0, {{0, 600, 0, 600, 0.0, 0.0}}}),
    [](const testing::TestParamInfo<ScheduleCase>& info) { return std::string(info.param.name); });

// A segment shorter than four fades fades over a quarter of its length, as the render does.
TEST(PlaybackScheduleTest, ShortSegmentsFadeOverAQuarter) {
    RenderPlan plan;
    plan.fps = 1000.0;  // the grid of a plan for sound alone
    plan.has_video = false;
    // At 1000 fps a frame is 1 ms. The middle segment lasts 12 ms, less than four fades of 5 ms,
    // so each fade takes 3 ms.
    plan.segments = {{0, 500}, {600, 612}, {700, 900}};
    const PlaybackSchedule schedule = playback_schedule(plan, 1.0, PlaybackMode::cut, 0.0);
    ASSERT_EQ(schedule.pieces.size(), 3u);
    EXPECT_FALSE(schedule.has_video);
    EXPECT_DOUBLE_EQ(schedule.pieces[1].fade_in, 0.003);
    EXPECT_DOUBLE_EQ(schedule.pieces[1].fade_out, 0.003);
}

// The pieces' sound lengths add up to the cut's length on the sample grid, also at a rate whose
// frames do not last a whole number of samples.
TEST(PlaybackScheduleTest, PiecesAddUpToTheCut) {
    RenderPlan plan;
    plan.fps = 30000.0 / 1001.0;
    plan.segments = {{0, 7}, {11, 23}, {40, 41}, {97, 300}};
    const PlaybackSchedule schedule = playback_schedule(plan, 10.1, PlaybackMode::cut, 0.0);
    std::int64_t total = 0;
    for (std::size_t i = 0; i < schedule.pieces.size(); ++i)
        total += schedule.piece_samples(i);
    std::int64_t expected = 0;
    for (const FrameSegment& s : plan.segments)
        expected += schedule.sample_of(s.end_frame) - schedule.sample_of(s.first_frame);
    EXPECT_EQ(total, expected);
    // 1001 samples at 48 kHz per 30000/1001 frame: 1601.6 samples, placed on the nearest sample.
    EXPECT_EQ(schedule.sample_of(1), 1602);
    // Five frames are exactly 8008 samples. Adding up five rounded frames of 1602 would give 8010,
    // so positions must be rounded from the start, not frame by frame.
    EXPECT_EQ(schedule.sample_of(5), 8008);
}

TEST(JointGainTest, FollowsTheRendersFades) {
    const PlaybackPiece piece{153, 291, 153, 291, 0.005, 0.005};
    const double start = 153 / 30.0;
    const double end = 291 / 30.0;
    struct Case {
        double seconds;
        double gain;
    };
    // The ramps are linear: 2.5 ms into a 5 ms fade gives 0.5, and 1 ms before the end gives 0.2.
    for (const Case& c : {Case{start, 0.0}, Case{start + 0.0025, 0.5}, Case{start + 0.005, 1.0},
                          Case{7.0, 1.0}, Case{end - 0.001, 0.2}, Case{end, 0.0}}) {
        EXPECT_NEAR(joint_gain(piece, 30.0, c.seconds), c.gain, 1e-9) << c.seconds;
    }
    const PlaybackPiece first{0, 126, 0, 126, 0.0, 0.005};
    // A fade of zero length means no ramp, so even the first instant has full gain.
    EXPECT_EQ(joint_gain(first, 30.0, 0.0), 1.0);
}

}  // namespace
}  // namespace tarnwick
