/*
 * Checks how edits made by hand change a plan. Keep and remove edits are laid over the detected
 * stretches before these are snapped to frames, a new edit is folded into the list of earlier
 * ones, and PlanEdits steps back and forth through successive lists. Both tables compare exact
 * doubles, which works because the expected ends are taken from the inputs and are not results of
 * arithmetic.
 */
#include "engine/plan/plan_overrides.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine/number_text.h"
#include "engine/plan/render_plan.h"

namespace tarnwick {
namespace {

using Segments = std::vector<KeepSegment>;
using Edits = std::vector<PlanOverride>;

std::string describe(const Segments& segments) {
    std::string text;
    for (const auto& s : segments)
        text += "(" + command_number(s.start) + ", " + command_number(s.end) + ") ";
    return text;
}

std::string describe(const Edits& edits) {
    std::string text;
    for (const auto& e : edits)
        text += std::string(e.keep ? "keep" : "remove") + "(" + command_number(e.start) + ", " +
                command_number(e.end) + ") ";
    return text;
}

PlanOverride keep(double start, double end) {
    return {start, end, true};
}
PlanOverride remove(double start, double end) {
    return {start, end, false};
}

struct ApplyCase {
    const char* name;
    Segments kept;
    Edits edits;
    Segments expected;
};

void PrintTo(const ApplyCase& c, std::ostream* out) {
    *out << c.name;
}

class ApplyOverridesTest : public testing::TestWithParam<ApplyCase> {};

// A 20-second input whose detector found pauses at 4-5.2 s and 9.5-11.5 s (kept with margins:
// 0-4.21, 5.13-9.71, 11.43-20).
const Segments kDetected = {{0.0, 4.21}, {5.13, 9.71}, {11.43, 20.0}};

TEST_P(ApplyOverridesTest, EditsTheKeptStretches) {
    const ApplyCase& c = GetParam();
    // The 20.0 is the length of the input, to which edits are clipped: keep(-3.0, 0.5) acts as 0
    // to 0.5 and adds nothing, remove(19.0, 25.0) ends the last segment at 19. Edits apply in list
    // order, so remove(5.13, 9.71) followed by keep(6.0, 7.0) leaves 6 to 7; swapped, the removal
    // would take that away too.
    const Segments result = apply_overrides(c.kept, c.edits, 20.0);
    EXPECT_EQ(result, c.expected) << describe(result);
}

// Stretches that touch are joined: keeping 4.21 to 5.13 meets both neighbours exactly and gives
// one segment, 0 to 9.71.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyOverridesTest,
    testing::Values(
        ApplyCase{"NoEditsLeaveThePlan", kDetected, {}, kDetected},
        ApplyCase{"KeepingAPauseJoinsItsNeighbours",
                  kDetected,
                  {keep(4.21, 5.13)},
                  {{0.0, 9.71}, {11.43, 20.0}}},
        ApplyCase{"KeepingPartOfAPause",
                  kDetected,
                  {keep(10.0, 10.5)},
                  {{0.0, 4.21}, {5.13, 9.71}, {10.0, 10.5}, {11.43, 20.0}}},
        ApplyCase{"RemovingACoughSplitsASegment",
                  kDetected,
                  {remove(6.0, 6.8)},
                  {{0.0, 4.21}, {5.13, 6.0}, {6.8, 9.71}, {11.43, 20.0}}},
        ApplyCase{
            "RemovingAWholeSegment", kDetected, {remove(5.13, 9.71)}, {{0.0, 4.21}, {11.43, 20.0}}},
        ApplyCase{"RemovingAcrossSegmentsAndPauses",
                  kDetected,
                  {remove(3.0, 12.0)},
                  {{0.0, 3.0}, {12.0, 20.0}}},
        ApplyCase{"LaterEditsWin",
                  kDetected,
                  {remove(5.13, 9.71), keep(6.0, 7.0)},
                  {{0.0, 4.21}, {6.0, 7.0}, {11.43, 20.0}}},
        ApplyCase{"EditsEndAtTheInput",
                  kDetected,
                  {keep(-3.0, 0.5), remove(19.0, 25.0)},
                  {{0.0, 4.21}, {5.13, 9.71}, {11.43, 19.0}}},
        ApplyCase{"EditsOutsideTheInputOrOfNoLengthAreIgnored",
                  kDetected,
                  {keep(21.0, 22.0), remove(7.0, 7.0), keep(9.0, 8.0)},
                  kDetected},
        ApplyCase{"KeepingEverythingOfAnEmptyPlan", {}, {keep(0.0, 20.0)}, {{0.0, 20.0}}},
        ApplyCase{"RemovingEverything", kDetected, {remove(0.0, 20.0)}, {}}),
    [](const testing::TestParamInfo<ApplyCase>& info) { return std::string(info.param.name); });

// The edits act before the snapping: a pause kept by hand leaves one segment on the frame grid,
// and a stretch removed by hand lands on the frames nearest its ends.
TEST(PlanEditedSegmentsTest, EditsComeBeforeTheFrameGrid) {
    // With a lead of 0.07 s and a tail of 0.21 s these silences leave 0-4.21, 5.13-9.71 and
    // 11.43-20 s. At 30 fps 4.21 s is 126.3 frames and 5.13 s is 153.9, so the first gap runs from
    // frame 126 to 154.
    const std::vector<SilentPeriod> silences = {{4.0, 5.2}, {9.5, 11.5}};
    const RenderPlan automatic =
        snap_to_frames(plan_edited_segments(silences, 20.0, 0.07, 0.21, {}), 30.0);
    ASSERT_EQ(automatic.segments.size(), 3u);

    // The removed stretch between the first two segments, as the timeline shows it.
    const double gap_start = automatic.time_of(automatic.segments[0].end_frame);
    const double gap_end = automatic.time_of(automatic.segments[1].first_frame);
    // The gap read back from the grid is 126 / 30 = 4.2 to 154 / 30 = 5.133 s, slightly wider than
    // the unsnapped 4.21 to 5.13 s, so it overlaps both neighbours and joins them. A narrower one
    // would leave slivers of pause on either side.
    const RenderPlan kept = snap_to_frames(
        plan_edited_segments(silences, 20.0, 0.07, 0.21, {keep(gap_start, gap_end)}), 30.0);
    ASSERT_EQ(kept.segments.size(), 2u);
    EXPECT_EQ(kept.segments[0],
              (FrameSegment{automatic.segments[0].first_frame, automatic.segments[1].end_frame}));

    const RenderPlan cough = snap_to_frames(
        plan_edited_segments(silences, 20.0, 0.07, 0.21, {remove(6.01, 6.49)}), 30.0);
    ASSERT_EQ(cough.segments.size(), 4u);
    // The edit cuts the second segment in two, so index 1 is the part before the cough and index 2
    // the part after; the 0.48 s removed become 15 frames, 0.5 s.
    EXPECT_EQ(cough.segments[1].end_frame, 180);    // 6.01 s is nearest frame 180
    EXPECT_EQ(cough.segments[2].first_frame, 195);  // 6.49 s is nearest frame 195
}

struct WithCase {
    const char* name;
    Edits edits;
    PlanOverride added;
    Edits expected;
};

void PrintTo(const WithCase& c, std::ostream* out) {
    *out << c.name;
}

class WithOverrideTest : public testing::TestWithParam<WithCase> {};

TEST_P(WithOverrideTest, KeepsTheEditsDisjoint) {
    const WithCase& c = GetParam();
    const Edits result = with_override(c.edits, c.added);
    EXPECT_EQ(result, c.expected) << describe(result);
}

// The newest edit wins where it overlaps: remove(2, 3) inside keep(1, 5) leaves keep(1, 2) and
// keep(3, 5) around it. Touching edits merge only when they say the same; a keep next to a remove
// stays separate. The order is checked too: the list comes back sorted by start.
INSTANTIATE_TEST_SUITE_P(
    Cases, WithOverrideTest,
    testing::Values(WithCase{"FirstEdit", {}, keep(1, 2), {keep(1, 2)}},
                    WithCase{"InOrder", {remove(5, 6)}, keep(1, 2), {keep(1, 2), remove(5, 6)}},
                    WithCase{"CoversAnEarlierOne", {keep(1, 2)}, remove(0, 3), {remove(0, 3)}},
                    WithCase{"SplitsAnEarlierOne",
                             {keep(1, 5)},
                             remove(2, 3),
                             {keep(1, 2), remove(2, 3), keep(3, 5)}},
                    WithCase{"TrimsTheEdgesOfEarlierOnes",
                             {keep(1, 3), keep(4, 6)},
                             remove(2, 5),
                             {keep(1, 2), remove(2, 5), keep(5, 6)}},
                    WithCase{"JoinsNeighboursThatSayTheSame",
                             {keep(1, 2), keep(3, 4)},
                             keep(2, 3),
                             {keep(1, 4)}},
                    WithCase{"OfNoLengthChangesNothing", {keep(1, 2)}, remove(3, 3), {keep(1, 2)}}),
    [](const testing::TestParamInfo<WithCase>& info) { return std::string(info.param.name); });

TEST(OverrideChangesTest, TellsEditsThatChangeNothing) {
    struct Case {
        const char* name;
        PlanOverride edit;
        bool changes;
    };
    // kDetected has a pause from 4.21 to 5.13 s. Removing 4.3 to 5.0 stays inside it and changes
    // nothing, while 4.2 to 5.2 also takes 0.01 s of the first segment and 0.07 s of the second.
    for (const Case& c :
         {Case{"keep inside a kept segment", keep(1, 2), false},
          Case{"keep across a pause", keep(4, 6), true}, Case{"keep a pause", keep(4.5, 5.0), true},
          Case{"remove inside a pause", remove(4.3, 5.0), false},
          Case{"remove in speech", remove(6, 7), true},
          Case{"remove a pause and a frame of speech", remove(4.2, 5.2), true}}) {
        EXPECT_EQ(override_changes(kDetected, c.edit), c.changes) << c.name;
    }
}

TEST(PlanEditsTest, UndoAndRedoStepThroughTheChanges) {
    PlanEdits edits;
    EXPECT_FALSE(edits.can_undo());
    EXPECT_FALSE(edits.undo());
    edits.change({keep(1, 2)});
    // change takes the complete new list, not a single edit, so the addition is first folded into
    // the current one.
    edits.change(with_override(edits.overrides(), remove(5, 6)));
    edits.change(edits.overrides());  // the same edits: no step
    EXPECT_EQ(edits.overrides(), (Edits{keep(1, 2), remove(5, 6)}));

    // One undo reaches the list with the single keep, which shows that the repeated change above
    // left no step behind.
    EXPECT_TRUE(edits.undo());
    EXPECT_EQ(edits.overrides(), Edits{keep(1, 2)});
    EXPECT_TRUE(edits.undo());
    EXPECT_TRUE(edits.overrides().empty());
    EXPECT_FALSE(edits.undo());
    EXPECT_TRUE(edits.redo());
    EXPECT_EQ(edits.overrides(), Edits{keep(1, 2)});

    // A new change after an undo drops what was undone.
    edits.change({});
    EXPECT_FALSE(edits.can_redo());
    EXPECT_TRUE(edits.undo());
    EXPECT_EQ(edits.overrides(), Edits{keep(1, 2)});

    // At this point there is a step to undo and one to redo, so the checks below show that reset
    // drops both along with the current edits.
    edits.reset();
    EXPECT_TRUE(edits.overrides().empty());
    EXPECT_FALSE(edits.can_undo());
    EXPECT_FALSE(edits.can_redo());
}

}  // namespace
}  // namespace tarnwick
