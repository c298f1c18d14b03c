/*
 * Feeds JSON text to read_plan_file and checks either the plan it yields or a fragment of the
 * error that refuses it. A table of cases runs through one parameterised test, and its first cases
 * take the plan line in kPrinted whole, shortened or among other output lines. The last test reads
 * the same line into a plan and holds it against inputs, so both tests depend on its 20 s and 30
 * fps.
 */
#include "engine/plan/plan_file.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

using Frames = std::vector<FrameSegment>;

// The plan event of `tarnwick-cli --dry-run --fast --json`, as it prints it (one line).
const std::string kPrinted =
    R"({"event":"plan","input":"talk.mp4","input_duration":20.0,"fps":30.0,"silent_periods":3,)"
    R"("segments":[{"start":0.0,"end":4.2,"first_frame":0,"end_frame":126},)"
    R"({"start":5.133333333333334,"end":9.7,"first_frame":154,"end_frame":291},)"
    R"({"start":11.433333333333334,"end":20.0,"first_frame":343,"end_frame":600}],)"
    R"("predicted_duration":17.333333333333332,"threshold_db":-30.0,"min_silence":0.5,)"
    R"("lead":0.07,"tail":0.21})";

// A filled error marks a case that must be refused; frames, has_video and fps are then not looked
// at and only fill their places, because the initialisers are positional. The defaults suit a 30
// fps video, so a case like the printed line can stop after frames.
struct ReadCase {
    const char* name;
    std::string text;
    Frames frames = {};      // when read
    bool has_video = true;   // when read
    double fps = 30.0;       // when read
    std::string error = {};  // part of the error, when refused
};

void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

class ReadPlanFileTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadPlanFileTest, ReadsWhatTheProgramWrites) {
    const ReadCase& c = GetParam();
    const PlanFileOutcome outcome = read_plan_file(c.text);
    if (!c.error.empty()) {
        ASSERT_FALSE(outcome.plan);
        EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
        return;
    }
    // Has to be an ASSERT: the lines below dereference the plan, which is empty after a refusal.
    ASSERT_TRUE(outcome.plan) << outcome.error;
    // Frame ranges exclude their end: 0 to 126 at 30 fps is 0 to 4.2 s. The sound-only case has no
    // frame numbers and a null rate, so its times land on a grid of 1000 per second, 3.125 s
    // becoming 3125.
    EXPECT_EQ(outcome.plan->frames.segments, c.frames);
    EXPECT_EQ(outcome.plan->frames.has_video, c.has_video);
    EXPECT_EQ(outcome.plan->frames.fps, c.fps);
}

// Swaps the first occurrence in a copy, leaving the caller's string as it was. The fragment must
// be present: otherwise find gives npos and replace throws std::out_of_range, so a fragment that
// no longer matches kPrinted cannot pass unnoticed.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// Deleting the middle segment leaves predicted_duration at 17.33 s, the (126 + 137 + 257) / 30 of
// all three, while the two left make 383 / 30 = 12.77 s; the plan is still accepted, so the
// segment list decides the cut. In the written plan the frames 0 to 100 stay whole although an
// override removes 1 to 2 s: overrides listed there are not applied on reading. Errors number
// segments from 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadPlanFileTest,
    testing::Values(
        ReadCase{"PrintedPlanLine", kPrinted, {{0, 126}, {154, 291}, {343, 600}}},
        ReadCase{"PrintedPlanWithASegmentDeletedByHand",
                 replaced(kPrinted,
                          R"({"start":5.133333333333334,"end":9.7,"first_frame":154,)"
                          R"("end_frame":291},)",
                          ""),
                 {{0, 126}, {343, 600}}},
        ReadCase{"WholeJsonOutput",
                 R"({"event":"start","input":"talk.mp4"})"
                 "\n" +
                     kPrinted + "\n" + R"({"event":"result","success":true})" + "\n",
                 {{0, 126}, {154, 291}, {343, 600}}},
        ReadCase{
            "WrittenPlan",
            R"({"input":{"path":"/media/talk.mp4","duration":20.0,"has_video":true,)"
            R"("fps":25.0},"settings":{},"segments":[{"start":0,"end":4,"first_frame":0,)"
            R"("end_frame":100,"frames":100}],"overrides":[{"start":1,"end":2,"keep":false}]})",
            {{0, 100}},
            true,
            25.0},
        ReadCase{"SoundOnlyByTimes",
                 R"({"event":"plan","input_duration":9.5,"fps":null,)"
                 R"("segments":[{"start":0.0,"end":2.5},{"start":3.125,"end":9.5}]})",
                 {{0, 2500}, {3125, 9500}},
                 false,
                 1000.0},
        ReadCase{"NotJson", "segments: 1-2", {}, true, 30.0, "not a JSON plan"},
        ReadCase{
            "OtherEvent", R"({"event":"result","success":true})", {}, true, 30.0, "not a plan"},
        ReadCase{
            "NoSegments", R"({"event":"plan","fps":30})", {}, true, 30.0, "no \"segments\" list"},
        ReadCase{"NothingLeft",
                 R"({"event":"plan","fps":30,"segments":[]})",
                 {},
                 true,
                 30.0,
                 "keeps nothing"},
        ReadCase{"NoFrameRateForVideo",
                 R"({"input":{"has_video":true},"segments":[{"first_frame":0,"end_frame":3}]})",
                 {},
                 true,
                 30.0,
                 "frame rate"},
        ReadCase{"Reversed",
                 R"({"event":"plan","fps":30,"segments":[{"first_frame":9,"end_frame":3}]})",
                 {},
                 true,
                 30.0,
                 "segment 1 is empty"},
        ReadCase{"Overlapping",
                 R"({"event":"plan","fps":30,"segments":[{"first_frame":0,"end_frame":30},)"
                 R"({"first_frame":20,"end_frame":40}]})",
                 {},
                 true,
                 30.0,
                 "segment 2 starts before segment 1 ends"},
        ReadCase{"FractionOfAFrame",
                 R"({"event":"plan","fps":30,"segments":[{"first_frame":0.5,"end_frame":30}]})",
                 {},
                 true,
                 30.0,
                 "segment 1 needs"},
        ReadCase{"TextForANumber",
                 R"({"event":"plan","fps":30,"segments":[{"start":"0","end":"1"}]})",
                 {},
                 true,
                 30.0,
                 "segment 1 needs"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(PlanFileMismatchTest, RefusesAPlanForAnotherInput) {
    PlanFile plan = *read_plan_file(kPrinted).plan;
    VideoInfo input;
    input.duration = 20.0;
    input.fps = 30.0;
    input.has_audio = true;
    input.has_video = true;
    EXPECT_EQ(plan_file_mismatch(plan, input), std::nullopt);

    struct Case {
        const char* name;
        VideoInfo input;
        std::string error;
    };
    // Each variant changes one property of the matching input, which ties the expected message to
    // that difference.
    VideoInfo other_rate = input;
    other_rate.fps = 25.0;
    VideoInfo sound_only = input;
    sound_only.has_video = false;
    VideoInfo shorter = input;
    shorter.duration = 12.0;
    for (const Case& c : {Case{"another rate", other_rate, "made for 30.000 fps"},
                          Case{"no video", sound_only, "has no video"},
                          Case{"another length", shorter, "this one lasts 12.000 s"}}) {
        const auto problem = plan_file_mismatch(plan, c.input);
        ASSERT_TRUE(problem) << c.name;
        EXPECT_NE(problem->find(c.error), std::string::npos) << c.name << ": " << *problem;
    }

    // A plan that states no input length is still kept within the input.
    plan.input_duration.reset();
    // With no stated length to compare, the end of the last segment counts: frame 600 / 30 fps =
    // 20 s, past the 12 s of the shorter input.
    const auto past_end = plan_file_mismatch(plan, shorter);
    ASSERT_TRUE(past_end);
    EXPECT_NE(past_end->find("past the end of the input (20.000 s of 12.000 s)"), std::string::npos)
        << *past_end;
}

}  // namespace
}  // namespace tarnwick
