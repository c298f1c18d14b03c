/*
 * Checks the way from ffmpeg's log to the stretches that are kept. parse_silent_periods pulls
 * start and end pairs out of the detector's lines, plan_keep_segments turns such periods and a
 * duration into kept stretches with margins, and plan_report_lines words the result for the user.
 * The tables compare results through describe, so a mismatch reads as pairs of numbers; one
 * further test compares the doubles themselves.
 */
#include "engine/plan/silence_planner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/number_text.h"

namespace tarnwick {
namespace {

using Periods = std::vector<SilentPeriod>;
using Segments = std::vector<KeepSegment>;

// Numbers are not rounded for display, 0.9299999999999999 staying as it is rather than becoming
// 0.93, so comparing these texts still shows a difference in the last digits.
std::string describe(const Segments& segments) {
    std::string text;
    for (const auto& s : segments) {
        text += "(" + command_number(s.start) + ", " + command_number(s.end) + ") ";
    }
    return text;
}

std::string describe(const Periods& periods) {
    std::string text;
    for (const auto& p : periods) {
        text += "(" + command_number(p.start) + ", " + command_number(p.end) + ") ";
    }
    return text;
}

// A line of the detector's own, as ffmpeg logs it.
std::string detector(const std::string& message) {
    // The tag must open the line for the parser: the same text indented, after other words or with
    // 0xZZ as its address is not read. The trailing line break lets calls be chained into one log.
    return "[silencedetect @ 0x55d0c8a0] " + message + "\n";
}

TEST(ParseSilentPeriodsTest, ReadsDetectorLines) {
    struct Case {
        const char* name;
        std::string output;
        Periods expected;
    };
    // A start waits until a readable end closes it. A second readable start replaces it (1, 2, end
    // 3 gives 2 to 3), while unreadable numbers leave it waiting (1, oops, end 4 gives 1 to 4).
    // The progress lines end in a carriage return, which has to count as a line break, or the tag
    // after it would not open a line. Periods come out in log order, unsorted and with negative
    // starts intact.
    const Case cases[] = {
        {"detector output between progress lines",
         "size=N/A time=00:00:00.02 bitrate=N/A speed= 646x    \r" + detector("silence_start: 2") +
             "size=N/A time=00:00:03.00 bitrate=N/A speed= 500x    \r" +
             detector("silence_end: 3 | silence_duration: 1"),
         {{2.0, 3.0}}},
        {"several periods in output order",
         detector("silence_start: 0.5") + detector("silence_end: 1.25 | silence_duration: 0.75") +
             detector("silence_start: -0.0123") + detector("silence_end: 0.4|x"),
         {{0.5, 1.25}, {-0.0123, 0.4}}},
        {"an address without 0x, as on Windows",
         "[silencedetect @ 000001F2A3B4C5D0] silence_start: 1\r\n"
         "[silencedetect @ 000001F2A3B4C5D0] silence_end: 2 | silence_duration: 1\r\n",
         {{1.0, 2.0}}},
        {"second start replaces the first",
         detector("silence_start: 1") + detector("silence_start: 2") + detector("silence_end: 3"),
         {{2.0, 3.0}}},
        {"unreadable start keeps the pending start",
         detector("silence_start: 1") + detector("silence_start: abc") + detector("silence_end: 3"),
         {{1.0, 3.0}}},
        {"unreadable end keeps the start pending for the next end",
         detector("silence_start: 1") + detector("silence_end: oops | silence_duration: 1") +
             detector("silence_end: 4"),
         {{1.0, 4.0}}},
        {"start without end is dropped",
         detector("silence_start: 1") + detector("silence_end: 2") + detector("silence_start: 5"),
         {{1.0, 2.0}}},
        {"end without start is ignored",
         detector("silence_end: 2") + detector("silence_start: 3") + detector("silence_end: 4"),
         {{3.0, 4.0}}},
        {"number must be the whole text",
         detector("silence_start: 1.5s") + detector("silence_end: 2") +
             detector("silence_start: 4 silence_start: 9") + detector("silence_end: 5"),
         {}},
        {"words are no numbers",
         detector("silence_start: inf") + detector("silence_end: 2") +
             detector("silence_start: nan") + detector("silence_end: 3"),
         {}},
        {"exponent, sign and surrounding blanks",
         detector("silence_start: +1.5e1  ") + detector("silence_end:  2e1\t|"),
         {{15.0, 20.0}}},
        // ffmpeg prints the input's title, comments and chapter names (a line break in them
        // continues on an indented line) in the same output as the detector.
        {"the input's own text is not the detector's",
         "Input #0, wav, from 'audio.wav':\n"
         "  Metadata:\n"
         "    title           : silence_start: 0.5\n"
         "    comment         : silence_end: 19.5 | x\n"
         "                    : [silencedetect @ 0x1] silence_start: 1\n"
         "silence_start: 3\nsilence_end: 4\n"
         "[Parsed_volume_0 @ 0x55d0c8a0] silence_start: 5\n"
         "[silencedetect @ 0xZZ] silence_start: 6\n"
         " [silencedetect @ 0x55d0c8a0] silence_start: 7\n" +
             detector("silence_end: 8"),
         {}},
        {"no markers", "size=N/A time=00:00:10.00\n", {}},
        {"empty", "", {}},
        {"no final line break",
         detector("silence_start: 1") + "[silencedetect @ 0x55d0c8a0] silence_end: 2",
         {{1.0, 2.0}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(parse_silent_periods(c.output)), describe(c.expected)) << c.name;
    }
}

TEST(PlanKeepSegmentsTest, MarginsMergingAndEdges) {
    struct Case {
        const char* name;
        Periods periods;
        double duration;
        Segments expected;
    };
    // The default margins are 0.07 s before a sound and 0.21 s after it: silences 2-3 and 6-7.5
    // keep 0 to 2.21, 2.93 to 6.21 and 7.43 to 10. Between silences 1-1.2 and 1.3-2 the stretch
    // would be 1.13 to 1.51, which overlaps 0 to 1.21, so both merge into 0 to 1.51. With 3-4
    // nested in 2-8, the period that starts last decides where the final segment begins, 4 - 0.07
    // = 3.93, although 8 is later.
    const Case cases[] = {
        {"three segments", {{2.0, 3.0}, {6.0, 7.5}}, 10.0, {{0, 2.21}, {2.93, 6.21}, {7.43, 10.0}}},
        {"short silence is bridged", {{1.0, 1.2}, {1.3, 2.0}}, 3.0, {{0, 1.51}, {1.93, 3.0}}},
        {"no segment before a silence at 0 or after one reaching the end",
         {{0.0, 1.5}, {4.0, 10.0}},
         10.0,
         {{1.43, 4.21}}},
        {"silence covering everything", {{0.0, 10.0}}, 10.0, {}},
        {"negative start", {{-0.01, 1.0}}, 5.0, {{0.9299999999999999, 5.0}}},
        {"duration 0", {{2.0, 3.0}, {6.0, 7.5}}, 0.0, {}},
        {"duration 0 with negative periods", {{-1.0, -0.5}}, 0.0, {}},
        {"unsorted periods are sorted by start",
         {{6.0, 7.5}, {2.0, 3.0}},
         10.0,
         {{0, 2.21}, {2.93, 6.21}, {7.43, 10.0}}},
        {"a nested period moves the last end back",
         {{2.0, 8.0}, {3.0, 4.0}},
         10.0,
         {{0, 2.21}, {3.93, 10.0}}},
        {"segment end clipped to the duration", {{9.9, 10.5}}, 10.0, {{0, 10.0}}},
        {"silence past the end leaves no trailing segment", {{5.0, 12.0}}, 10.0, {{0, 5.21}}},
        {"no periods keeps everything", {}, 4.0, {{0, 4.0}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(plan_keep_segments(c.periods, c.duration)), describe(c.expected))
            << c.name;
    }
}

TEST(PlanKeepSegmentsTest, NothingIsKeptAfterASilenceThatReachesTheEndOfTheSound) {
    struct Case {
        const char* name;
        Periods periods;
        double duration;
        std::optional<double> sound_end;
        Segments expected;
    };
    // With silence to 10.0 and picture to 10.07, the plain rule keeps 9.93 to 10.07; a known sound
    // end of 10.0 drops that piece. An end of 9.99999 counts as reaching 10.0, so the comparison
    // needs some tolerance. Where sound follows the last silence, the final segment runs to the
    // duration, 10.07, and not just to the end of the sound.
    const Case cases[] = {
        // The picture runs 0.07 s past the sound: no clip of lead plus picture alone.
        {"picture longer than the sound",
         {{2.0, 3.0}, {8.0, 10.0}},
         10.07,
         10.0,
         {{0, 2.21}, {2.93, 8.21}}},
        {"end rounded by the detector", {{8.0, 9.99999}}, 10.5, 10.0, {{0, 8.21}}},
        {"sound after the last silence", {{2.0, 3.0}}, 10.07, 10.0, {{0, 2.21}, {2.93, 10.07}}},
        {"unknown sound end keeps the old rule",
         {{8.0, 10.0}},
         10.07,
         std::nullopt,
         {{0, 8.21}, {9.93, 10.07}}},
        {"no silence keeps everything", {}, 10.07, 10.0, {{0, 10.07}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(plan_keep_segments(c.periods, c.duration, kLeadMargin, kTailMargin,
                                              c.sound_end)),
                  describe(c.expected))
            << c.name;
    }
}

TEST(PlanKeepSegmentsTest, MarginArithmeticIsExact) {
    // Written on command lines in shortest form, so the exact doubles matter.
    const auto plan = plan_keep_segments({{2.0, 3.0}, {6.0, 7.5}}, 10.0);
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[0].start, 0.0);
    // The expected values repeat the same subtraction and addition, so they round alike; EXPECT_EQ
    // on doubles allows no difference.
    EXPECT_EQ(plan[1].start, 3.0 - 0.07);
    EXPECT_EQ(plan[1].end, 6.0 + 0.21);
    // 7.5 - 0.07 is already rounded, so 10 minus it gives 2.5700000000000003, not 2.57; rounding
    // or reordering the planner's arithmetic could alter this text.
    EXPECT_EQ(command_number(plan[2].end - plan[2].start), "2.5700000000000003");
    EXPECT_EQ(command_number(plan[1].end - plan[1].start), "3.28");
}

TEST(PlanReportLinesTest, HeaderAndOneLinePerSegment) {
    // Segments are numbered from 1 and times shown to two decimals, 6.21 - 2.93 giving 3.28.
    EXPECT_EQ(plan_report_lines({{0, 2.21}, {2.93, 6.21}}),
              (std::vector<std::string>{
                  "Will keep 2 non-silent segments (with padding):",
                  "  Segment 1: 0.00s to 2.21s (duration: 2.21s)",
                  "  Segment 2: 2.93s to 6.21s (duration: 3.28s)",
              }));
    // An empty plan still gets its header, with a count of 0.
    EXPECT_EQ(plan_report_lines({}),
              (std::vector<std::string>{"Will keep 0 non-silent segments (with padding):"}));
}

}  // namespace
}  // namespace tarnwick
