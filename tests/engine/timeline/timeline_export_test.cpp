/*
 * Checks timeline export at three depths. Hand-made plans and stream facts first go through
 * timeline_text, whose result is read back by a separate reader or searched for exact strings, and
 * a table of altered inputs shows which formats refuse what. Next, export_timeline runs against a
 * temporary folder to check what is on disk after success and after refusal. The last test makes
 * real media and checks that planning and probing deliver the exact rate that the hand-made values
 * assume.
 */
#include "engine/timeline/timeline_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/timeline/timecode.h"
#include "engine/video_processor.h"
#include "support/test_support.h"
#include "support/timeline_reader.h"

namespace tarnwick {

// Readable test names in gtest's messages.
void PrintTo(const FrameRate& rate, std::ostream* out) {
    *out << rate.text();
}
// gtest finds PrintTo by argument-dependent lookup, which does not see into an unnamed namespace,
// so both overloads stand outside the one below.
void PrintTo(ExportFormat format, std::ostream* out) {
    *out << export_format_name(format);
}

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A plan of the given frame segments at `rate`, as the planner would make it.
CutPlan plan_of(FrameRate rate, const std::vector<FrameSegment>& segments) {
    // The rate goes in twice, as a double and as a fraction, and both come from the same value so
    // that they cannot disagree.
    CutPlan plan;
    plan.frames.fps = rate.value();
    plan.frames.frame_rate = rate;
    plan.frames.segments = segments;
    // 40000 frames reach past the end of every segment list used here; the furthest ends at frame
    // 18005.
    plan.input.duration = 40000 / rate.value();
    plan.input.has_audio = true;
    plan.input.fps = rate.value();
    // The same period for every plan, not worked out from the segments.
    plan.silent_periods = {{1.5, 2.5}};
    return plan;
}

// Facts of an input that every format accepts at a common rate. Tests change single fields to
// provoke one refusal at a time, and no timecode is set, so source frames count from zero unless a
// test adds one.
StreamFacts facts_of(FrameRate rate, int channels = 2) {
    StreamFacts facts;
    facts.has_video = true;
    facts.has_audio = true;
    facts.fps = rate.value();
    facts.frame_rate = rate;
    // Equal to the frame rate, which marks the input as constant rate; a different average is
    // refused as variable.
    facts.average_frame_rate = rate;
    facts.video_duration = 40000 / rate.value();
    facts.format_duration = facts.video_duration;
    facts.width = 1920;
    facts.height = 1080;
    facts.audio_sample_rate = 48000;
    // Two channels by default, which is why the round trip expects the tracks audio1 and audio2 in
    // xmeml.
    facts.audio_channels = channels;
    return facts;
}

// Segments that cross the places where timecode is easy to get wrong: the first minute (where
// 29.97 fps drop-frame skips two labels) and the tenth (where it does not).
const std::vector<FrameSegment> kSegments = {
    {0, 45}, {1790, 1810}, {3590, 3600}, {17970, 17990}, {17995, 18005}};

// A path with everything that XML, URIs and EDL comments must get right.
const std::string kHostilePath = "/tmp/a & b/<\"it's\"> #1?%20/Jürgen 日本.mp4";

// The input's own start timecode for each rate in the round trips, and its frame count: one
// hour in, or two frames short of it in drop-frame, so that source timecode crosses the hour.
struct SourceTimecode {
    // Compared exactly with the test's rate parameter to pick the row.
    FrameRate rate;
    std::string text;
    // The frame number that the text stands for when counted at the rate: 3600 * 25 = 90000 for
    // one hour at 25 fps.
    std::int64_t start;
};
// The two drop-frame rows start two frames before the hour, 107892 - 2 = 107890 and 215784 - 2 =
// 215782, so the first segment of 45 frames already crosses it. 24000/1001 counts 24 labels a
// second, hence 3600 * 24 = 86400.
const std::vector<SourceTimecode> kSourceTimecodes = {
    {{30, 1}, "01:00:00:00", 108000},       {{25, 1}, "01:00:00:00", 90000},
    {{30000, 1001}, "00:59:59;28", 107890}, {{24000, 1001}, "01:00:00:00", 86400},
    {{60000, 1001}, "00:59:59;58", 215782},
};

// The parameters are the format, the input's rate and whether the input carries a start timecode
// of its own.
class TimelineRoundTripTest
    : public testing::TestWithParam<std::tuple<ExportFormat, FrameRate, bool>> {};

// Each timeline, read back by an independent reader, holds the plan's segments in order, back to
// back from the timeline's start, at the input's exact rate, each with picture and sound, naming
// the input by its full path.
TEST_P(TimelineRoundTripTest, ReaderFindsThePlansFrames) {
    if (test::on_windows)
        GTEST_SKIP() << "the independent timeline reader and xmllint run on Linux only";
    const auto [format, rate, with_timecode] = GetParam();
    const CutPlan plan = plan_of(rate, kSegments);
    TimelineSource source{kHostilePath, false, facts_of(rate)};
    std::int64_t source_start = 0;
    if (with_timecode) {
        // Each rate instantiated below has a row here. A new rate without one would leave the
        // source without a timecode, and its _WithTimecode run would only repeat the plain one.
        for (const SourceTimecode& timecode : kSourceTimecodes) {
            if (timecode.rate == rate) {
                source.facts.timecode = timecode.text;
                source_start = timecode.start;
            }
        }
    }
    // The title holds angle brackets as well, so a format that writes it into XML has to escape it
    // along with the path.
    TimelineText timeline = timeline_text(format, plan, SilenceSettings{}, source, "take <1>");
    ASSERT_EQ(timeline.error, "");

    test::TempFolder temp;
    const fs::path file = temp / ("cut" + std::string(export_extension(format)));
    test::write_file(file, timeline.text, 0644);
    const std::string name(export_format_name(format));
    // An EDL is plain text, so there is no XML to check.
    if (format != ExportFormat::edl) {
        EXPECT_EQ(test::xml_problems(file), "");
    }
    // An EDL gives no rate, and its labels cannot be turned into frame numbers without knowing how
    // many frames count as a second. That is the nominal rate, so 30 for 30000/1001.
    const int nominal = timecode_rate(rate) ? timecode_rate(rate)->nominal : 0;
    json read = test::read_timeline(name, file, nominal);
    // The lookups by key below need an object, so the test ends here if the reader gave anything
    // else.
    ASSERT_TRUE(read.is_object());

    if (format != ExportFormat::edl) {
        // The fraction itself is compared: 30000/1001 must come back as those two numbers, not as
        // a rounded 29.97.
        EXPECT_EQ(read["rate"], json::array({rate.num, rate.den}));
    }
    if (format != ExportFormat::mlt) {
        // Written out from the rates instead of asking timecode_rate, so that an error there
        // cannot hide itself. 24000/1001 stays false although it is an NTSC rate.
        const bool drop_frame = rate == FrameRate{30000, 1001} || rate == FrameRate{60000, 1001};
        EXPECT_EQ(read["drop_frame"], drop_frame);
    }
    // The sum of the kept segments, 45 + 20 + 10 + 20 + 10 = 105 frames, and not the span they
    // cover in the input.
    EXPECT_EQ(read["length"], plan.frames.total_frames());

    // The tracks the format keeps picture and sound on: one for both, or linked clips.
    std::vector<std::string> tracks = {"av"};
    if (format == ExportFormat::xmeml)
        tracks = {"video", "audio1", "audio2"};
    if (format == ExportFormat::edl)
        tracks = {"AA/V"};
    // Each track must hold the complete cut by itself, so a format that splits picture and sound
    // goes through the same checks once per track.
    for (const std::string& track : tracks) {
        std::vector<json> clips;
        for (const json& clip : read["clips"]) {
            if (clip["track"] == track)
                clips.push_back(clip);
        }
        // Must stop the test on a mismatch, because the loop uses one index for both the clips and
        // the segments.
        ASSERT_EQ(clips.size(), kSegments.size()) << track << ": " << read.dump();
        // The frame where the next clip has to start on the timeline. It grows by each segment's
        // length, so any gap or overlap shows: the first clip takes 0 to 45, the second 45 to 65,
        // the third 65 to 75.
        std::int64_t position = 0;
        for (std::size_t i = 0; i < clips.size(); ++i) {
            SCOPED_TRACE(track + " clip " + std::to_string(i + 1));
            // An EDL's source timecode counts from the input's own start timecode; the others
            // count frames from the media's start and state that timecode beside them.
            const std::int64_t offset = format == ExportFormat::edl ? source_start : 0;
            // For an EDL at 30000/1001 with timecode, the second clip starts at 107890 + 1790 =
            // 109680. In the other formats it starts at 1790 with or without timecode.
            EXPECT_EQ(clips[i]["source_in"], offset + kSegments[i].first_frame);
            // The end is exclusive: a segment of frames 0 to 44 has an end frame of 45.
            EXPECT_EQ(clips[i]["source_out"], offset + kSegments[i].end_frame);
            // These two carry the input's start timecode as a value of its own, which is zero when
            // the input has none.
            if (format == ExportFormat::fcpxml || format == ExportFormat::xmeml) {
                EXPECT_EQ(clips[i]["source_start"], source_start);
            }
            EXPECT_EQ(clips[i]["record_in"], position);
            position += kSegments[i].end_frame - kSegments[i].first_frame;
            EXPECT_EQ(clips[i]["record_out"], position);
            EXPECT_EQ(clips[i]["path"], kHostilePath);
            if (format == ExportFormat::xmeml) {
                // Each item is linked to the picture and both sound channels of its segment.
                ASSERT_EQ(clips[i]["links"].size(), 3u);
                // Clip indexes count from 1 within a track, so all three links of a segment carry
                // the same number.
                for (const json& link : clips[i]["links"])
                    EXPECT_EQ(link["clipindex"], i + 1);
            }
        }
    }
}

// Every combination runs: four formats, five rates, with and without timecode, 40 tests in all.
// JSON is not among them, since it has its own test below.
INSTANTIATE_TEST_SUITE_P(
    Formats, TimelineRoundTripTest,
    testing::Combine(testing::Values(ExportFormat::mlt, ExportFormat::fcpxml, ExportFormat::xmeml,
                                     ExportFormat::edl),
                     testing::Values(FrameRate{30, 1}, FrameRate{25, 1}, FrameRate{30000, 1001},
                                     FrameRate{24000, 1001}, FrameRate{60000, 1001}),
                     testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<ExportFormat, FrameRate, bool>>& info) {
        const FrameRate rate = std::get<1>(info.param);
        // gtest allows only letters, digits and underscores in a test name, so the fraction's
        // slash becomes an underscore, as in 30000_1001.
        return std::string(export_format_name(std::get<0>(info.param))) + "_" +
               std::to_string(rate.num) + "_" + std::to_string(rate.den) +
               (std::get<2>(info.param) ? "_WithTimecode" : "");
    });

// A 29.97 fps input whose own timecode counts non-drop gets a non-drop list, so that its source
// timecodes name the frames the editor finds under them in the file.
TEST(TimelineTextTest, EdlFollowsAnInputsNonDropTimecode) {
    // This rate counts drop-frame when the input has no timecode, so the list below can only be
    // non-drop because of the colon before the frames in the input's own label.
    const FrameRate rate{30000, 1001};
    TimelineSource source{"/tmp/talk.mp4", false, facts_of(rate)};
    source.facts.timecode = "01:00:00:00";
    TimelineText timeline = timeline_text(ExportFormat::edl, plan_of(rate, {{1790, 1810}}),
                                          SilenceSettings{}, source, "cut");
    ASSERT_EQ(timeline.error, "");
    EXPECT_NE(timeline.text.find("FCM: NON-DROP FRAME\n"), std::string::npos) << timeline.text;
    // Source frame 1790 lies at 108000 + 1790 = 109790, which is 3659 * 30 + 20 and so
    // 01:00:59:20. The end, 109810, is 3660 * 30 + 10. Drop-frame counting would have skipped two
    // labels at that minute. The record side starts at zero and is 20 frames long.
    EXPECT_NE(timeline.text.find("01:00:59:20 01:01:00:10 00:00:00:00 00:00:00:20"),
              std::string::npos)
        << timeline.text;
    // A timecode that does not read at the input's rate is passed over.
    source.facts = facts_of({25, 1});
    // At 25 fps the frame field ends at 24, so 29 names no frame.
    source.facts.timecode = "01:00:00:29";
    timeline = timeline_text(ExportFormat::edl, plan_of({25, 1}, {{0, 10}}), SilenceSettings{},
                             source, "cut");
    // The source side counts from zero, as if the input had no timecode, and the export still
    // succeeds.
    EXPECT_NE(timeline.text.find("00:00:00:00 00:00:00:10"), std::string::npos) << timeline.text;
}

TEST(TimelineTextTest, JsonHoldsThePlanInSecondsAndFrames) {
    const FrameRate rate{30000, 1001};
    // The segments are 45 and 32 frames long, 77 together, with frames 45 to 63 cut out between
    // them.
    CutPlan plan = plan_of(rate, {{0, 45}, {64, 96}});
    StreamFacts facts = facts_of(rate);
    facts.has_video = false;  // the plan itself needs no picture
    SilenceSettings settings;
    settings.lead = 0.1;
    TimelineText timeline =
        timeline_text(ExportFormat::json, plan, settings, {kHostilePath, false, facts}, "cut");
    ASSERT_EQ(timeline.error, "");
    json read = json::parse(timeline.text);
    EXPECT_EQ(read["input"]["path"], kHostilePath);
    EXPECT_EQ(read["input"]["frame_rate"], "30000/1001");
    EXPECT_EQ(read["input"]["sample_rate"], 48000);
    EXPECT_EQ(read["settings"]["lead"], 0.1);
    EXPECT_EQ(read["frames"], 77);
    // Seconds come from the exact fraction: 77 * 1001 / 30000 is about 2.5692. Dividing by a
    // rounded 29.97 would miss by far more than this comparison allows.
    EXPECT_DOUBLE_EQ(read["duration"].get<double>(), 77 * 1001 / 30000.0);
    ASSERT_EQ(read["segments"].size(), 2u);
    const json& second = read["segments"][1];
    EXPECT_EQ(second["first_frame"], 64);
    EXPECT_EQ(second["end_frame"], 96);
    // The second segment begins in the output where the first one ends, at frame 45, although it
    // begins at 64 in the input.
    EXPECT_EQ(second["output_start_frame"], 45);
    EXPECT_DOUBLE_EQ(second["start"].get<double>(), 64 * 1001 / 30000.0);
    EXPECT_DOUBLE_EQ(second["end"].get<double>(), 96 * 1001 / 30000.0);
}

// One row of the refusal table: a change to an otherwise acceptable plan and source, the formats
// to try it on, and what each of them must answer.
struct RefusalCase {
    // Becomes part of the gtest name, so letters, digits and underscores only.
    std::string name;
    std::vector<ExportFormat> formats;
    // Edits the plan and source in place, just before the export is called.
    std::function<void(CutPlan&, TimelineSource&)> change;
    std::string error;  // part of the message; empty: the formats accept it
};

// Gives gtest the row's name to print, as the struct has no other readable form.
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class TimelineRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(TimelineRefusalTest, ClearErrorOrATimeline) {
    const RefusalCase& c = GetParam();
    for (ExportFormat format : c.formats) {
        SCOPED_TRACE(std::string(export_format_name(format)));
        // Built anew for each format, because the row's change alters both objects and must not be
        // applied twice.
        CutPlan plan = plan_of({30, 1}, {{0, 45}, {64, 96}});
        TimelineSource source{"/tmp/talk.mp4", false, facts_of({30, 1})};
        c.change(plan, source);
        TimelineText timeline = timeline_text(format, plan, SilenceSettings{}, source, "cut");
        // An export gives either a text or an error, never both: a refusal must leave the text
        // empty so that no partial timeline can be written.
        if (c.error.empty()) {
            EXPECT_EQ(timeline.error, "");
            EXPECT_NE(timeline.text, "");
        } else {
            EXPECT_NE(timeline.error.find(c.error), std::string::npos) << timeline.error;
            EXPECT_EQ(timeline.text, "");
        }
    }
}

// Changes the rate in the plan and in the source together and keeps the average equal to it. A row
// that uses this is therefore judged on the rate itself and not refused as variable.
void set_rate(CutPlan& plan, TimelineSource& source, FrameRate rate) {
    plan.frames.frame_rate = rate;
    plan.frames.fps = rate.value();
    source.facts.frame_rate = rate;
    source.facts.average_frame_rate = rate;
}

// Everything except JSON: these formats need a video stream and a usable rate, while JSON records
// the plan even without a picture.
const std::vector<ExportFormat> kVideoFormats = {ExportFormat::mlt, ExportFormat::fcpxml,
                                                 ExportFormat::xmeml, ExportFormat::edl};
const std::vector<ExportFormat> kXmlFormats = {ExportFormat::mlt, ExportFormat::fcpxml,
                                               ExportFormat::xmeml};
const std::vector<ExportFormat> kAllFormats = {ExportFormat::mlt, ExportFormat::fcpxml,
                                               ExportFormat::xmeml, ExportFormat::edl,
                                               ExportFormat::json};

INSTANTIATE_TEST_SUITE_P(
    Table, TimelineRefusalTest,
    testing::Values(
        RefusalCase{"EmptyPlan", kAllFormats,
                    [](CutPlan& plan, TimelineSource&) { plan.frames.segments.clear(); },
                    "No non-silent content found in video"},
        RefusalCase{"NoVideo", kVideoFormats,
                    [](CutPlan&, TimelineSource& source) { source.facts.has_video = false; },
                    "The input has no video stream"},
        RefusalCase{"NoVideoInThePlanItself",
                    {ExportFormat::json},
                    [](CutPlan&, TimelineSource& source) { source.facts.has_video = false; },
                    ""},
        RefusalCase{"VariableRate", kVideoFormats,
                    [](CutPlan&, TimelineSource& source) {
                        // 440/37 is about 11.9 frames a second, while the frame rate stays 30/1.
                        // That difference alone makes the input variable.
                        source.facts.average_frame_rate = {440, 37};
                    },
                    "variable frame rate (440/37 on average, 30/1 at most)"},
        RefusalCase{"ATimeBaseRatherThanARate", kVideoFormats,
                    [](CutPlan& plan, TimelineSource& source) {
                        // The average matches here too, so the refusal has to come from the value
                        // 1000/1.
                        set_rate(plan, source, {1000, 1});
                    },
                    "frame rate 1000/1 is not a video frame rate"},
        RefusalCase{"EdlAtFifteen",
                    {ExportFormat::edl},
                    [](CutPlan& plan, TimelineSource& source) {
                        // timecode_rate does count 15 fps, so the EDL's own list of rates is
                        // narrower than what timecode can label.
                        set_rate(plan, source, {15, 1});
                    },
                    "An EDL counts timecode at 24, 25, 30, 50 or 60 fps"},
        RefusalCase{"OthersAtFifteen",
                    {ExportFormat::mlt, ExportFormat::fcpxml, ExportFormat::xmeml},
                    [](CutPlan& plan, TimelineSource& source) {
                        // The same rate as in the row above, to show that the limit belongs to the
                        // EDL and not to the plan.
                        set_rate(plan, source, {15, 1});
                    },
                    ""},
        RefusalCase{"NoTimeBaseForTwelveAndAHalf",
                    {ExportFormat::edl, ExportFormat::xmeml},
                    [](CutPlan& plan, TimelineSource& source) {
                        // 25/2 has no whole number of frames per second to count in, which both of
                        // these formats need.
                        set_rate(plan, source, {25, 2});
                    },
                    "the input runs at 25/2 fps"},
        RefusalCase{"RationalFormatsAtTwelveAndAHalf",
                    {ExportFormat::mlt, ExportFormat::fcpxml},
                    [](CutPlan& plan, TimelineSource& source) {
                        // These two express the rate as a fraction, so 25/2 needs no rounding.
                        set_rate(plan, source, {25, 2});
                    },
                    ""},
        RefusalCase{"EdlWithAThousandEvents",
                    {ExportFormat::edl},
                    [](CutPlan& plan, TimelineSource&) {
                        plan.frames.segments.clear();
                        // One segment over the limit, each a single frame with a one-frame gap
                        // after it: 0 to 1, 2 to 3 and so on. The gaps keep neighbours from
                        // touching, so they remain 1000 separate cuts.
                        for (std::int64_t i = 0; i < 1000; ++i)
                            plan.frames.segments.push_back({2 * i, 2 * i + 1});
                    },
                    "An EDL holds at most 999 events; the cut has 1000 segments"},
        RefusalCase{"LineBreakInAnEdlComment",
                    {ExportFormat::edl},
                    [](CutPlan&, TimelineSource& source) { source.path = "/tmp/a\nb.mp4"; },
                    "An EDL line cannot carry"},
        RefusalCase{"LineBreakInXml", kXmlFormats,
                    [](CutPlan&, TimelineSource& source) { source.path = "/tmp/a\nb.mp4"; }, ""},
        RefusalCase{"ControlCharacterInXml", kXmlFormats,
                    [](CutPlan&, TimelineSource& source) {
                        // The literal is split because the b would otherwise be read as a third
                        // digit of the hex escape.
                        source.path =
                            "/tmp/a\x01"
                            "b.mp4";
                    },
                    "holds a control character"},
        RefusalCase{"PathNotUtf8", kAllFormats,
                    [](CutPlan&, TimelineSource& source) { source.path = "/tmp/\xff.mp4"; },
                    "is not UTF-8 text"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// export_timeline on real files: what ends up on disk.
class ExportTimelineTest : public testing::Test {
protected:
    // Exports a fixed cut of 45 + 32 = 77 frames from the fixture's input, so that a test only
    // chooses the output, the format and the rate.
    ExportOutcome export_to(const fs::path& output, ExportFormat format = ExportFormat::mlt,
                            FrameRate rate = {30, 1}) {
        return export_timeline(format, plan_of(rate, {{0, 45}, {64, 96}}), facts_of(rate),
                               SilenceSettings{}, input_, output);
    }

    // Lists the whole folder, so a temporary file left by an export shows up as an extra name.
    std::vector<std::string> folder() const { return test::sorted_names(temp_.path()); }

    // Must be declared before input_, whose initializer writes into this folder; members are
    // initialized in order of declaration.
    test::TempFolder temp_;
    fs::path input_ = [this] {
        // Plain text is enough, because export_timeline gets the plan and the facts from its
        // caller. The exact words also let a test see that the input was not overwritten.
        test::write_file(temp_ / "talk.mp4", "not really a video", 0644);
        return temp_ / "talk.mp4";
    }();
};

TEST_F(ExportTimelineTest, ReplacesAnExistingFileWholeAndLeavesNothingElse) {
    const fs::path output = temp_ / "talk_no_silence.mlt";
    // Mode 0600 is set so that the check further down can tell a kept mode from that of a newly
    // created file.
    test::write_file(output, "an older timeline", 0600);
    ExportOutcome outcome = export_to(output);
    ASSERT_TRUE(outcome.success) << outcome.message;
    // The time is the length of the cut, 77 / 30 = 2.567 seconds, not that of the input.
    EXPECT_EQ(outcome.message,
              "Wrote 2 clips (77 frames at 30/1 fps, 2.567s) to " + test::utf8(output));
    EXPECT_EQ(outcome.frames, 77);
    const std::string text = test::read_file(output);
    EXPECT_NE(text.find("<mlt "), std::string::npos) << text;
    // MLT reads forward slashes on every system.
    std::string resource = test::utf8(input_);
    if (test::on_windows)
        std::replace(resource.begin(), resource.end(), '\\', '/');
    EXPECT_NE(text.find(">" + resource + "</property>"), std::string::npos) << text;
    if (!test::on_windows) {
        EXPECT_EQ(test::mode_of(output), 0600u) << "the replaced file's mode is kept";
    }
    // Only the input and the timeline remain, so whatever was used while writing is gone.
    EXPECT_EQ(folder(), (std::vector<std::string>{"talk.mp4", "talk_no_silence.mlt"}));
}

TEST_F(ExportTimelineTest, RefusalsLeaveTheExistingFileAsItWas) {
    struct Case {
        std::string name;
        fs::path output;
        ExportFormat format;
        FrameRate rate;
        std::string message;
    };
    // Created once for the whole table: one row uses it as its output, and every row checks that
    // it stays empty.
    fs::create_directories(temp_ / "folder.mlt");
    const std::string input_text = test::utf8(input_);
    for (const Case& c : std::initializer_list<Case>{
             {"EdlAtFifteen",
              temp_ / "cut.edl",
              ExportFormat::edl,
              {15, 1},
              "An EDL counts timecode"},
             {"OutputIsAFolder",
              temp_ / "folder.mlt",
              ExportFormat::mlt,
              {30, 1},
              "Output is a directory: " + test::utf8(temp_ / "folder.mlt")},
             {"OutputIsTheInput",
              input_,
              ExportFormat::json,
              {30, 1},
              "Output must not be the input file: " + input_text},
             {"TheInputByAnotherName",
              temp_ / "x" / ".." / "talk.mp4",
              ExportFormat::json,
              {30, 1},
              "Output must not be the input file"},
             {"MissingFolder",
              temp_ / "missing" / "cut.mlt",
              ExportFormat::mlt,
              {30, 1},
              "Could not write " + test::utf8(temp_ / "missing" / "cut.mlt") + ": " +
                  (test::on_windows ? "Path not found" : "No such file or directory")},
         }) {
        SCOPED_TRACE(c.name);
        // Only this row's output is a file that the refusal could damage. The other outputs are a
        // folder, the input itself or a path in a folder that does not exist.
        const bool existing_file = c.name == "EdlAtFifteen";
        if (existing_file)
            test::write_file(c.output, "keep me\n", 0644);
        // Needed by the row that goes through x and back: where the system resolves such a path
        // step by step, x has to exist for it to reach the input.
        fs::create_directories(temp_ / "x");
        ExportOutcome outcome = export_to(c.output, c.format, c.rate);
        EXPECT_FALSE(outcome.success);
        EXPECT_NE(outcome.message.find(c.message), std::string::npos) << outcome.message;
        if (existing_file) {
            EXPECT_EQ(test::read_file(c.output), "keep me\n");
        }
        // Checked after every row, and it matters most for the two whose output is the input under
        // one name or another.
        EXPECT_EQ(test::read_file(input_), "not really a video");
        EXPECT_TRUE(fs::is_empty(temp_ / "folder.mlt"));
        // Removed in each round so that x does not appear in the final listing.
        fs::remove(temp_ / "x");
    }
    // cut.edl is the file the first row put there. The folder named missing is absent, so an
    // export does not create the folders of its output path.
    EXPECT_EQ(folder(), (std::vector<std::string>{"cut.edl", "folder.mlt", "talk.mp4"}))
        << "no temporary file is left behind";
}

TEST_F(ExportTimelineTest, HostileOutputNamesAreFilesOfThatName) {
    if (test::on_windows)
        GTEST_SKIP() << "the independent timeline reader and xmllint run on Linux only";
    // Names that a tool might take for something else: an option because of the leading dash, a
    // URI because of the scheme, or markup. The line break is refused in an EDL's text, but here
    // it is only in the name of the output.
    for (const std::string name :
         {"-cut.fcpxml", "file:cut.fcpxml", "it's \"the\" cut & more <1>.fcpxml",
          "line\nbreak.fcpxml", "Jürgen 日本.fcpxml"}) {
        SCOPED_TRACE(name);
        const fs::path output = temp_ / name;
        ExportOutcome outcome = export_to(output, ExportFormat::fcpxml);
        ASSERT_TRUE(outcome.success) << outcome.message;
        ASSERT_TRUE(fs::is_regular_file(output));
        EXPECT_EQ(test::xml_problems(output), "");
        json read = test::read_timeline("fcpxml", output);
        ASSERT_TRUE(read.is_object());
        // The odd name belongs to the output alone; the clip must still point to the input.
        EXPECT_EQ(read["clips"][0]["path"], input_.string());
    }
}

TEST_F(ExportTimelineTest, TheInputIsNamedByItsFullPath) {
    // A relative, unnormalised input path: the timeline names the file itself.
    const fs::path current = fs::current_path();
    // The current folder belongs to the whole process, so it is changed only around the one call
    // that needs it.
    fs::current_path(temp_.path());
    // No folder named sub exists here, so the path has to be tidied as text; opening it step by
    // step would fail on Linux. The output is relative too and must land in the current folder.
    ExportOutcome outcome =
        export_timeline(ExportFormat::json, plan_of({25, 1}, {{0, 10}}), facts_of({25, 1}),
                        SilenceSettings{}, fs::path("sub") / ".." / "talk.mp4", "cut.json");
    // Restored before the first assertion, since a failed ASSERT leaves the test at once and later
    // tests would run in the wrong folder.
    fs::current_path(current);
    ASSERT_TRUE(outcome.success) << outcome.message;
    json read = json::parse(test::read_file(temp_ / "cut.json"));
    EXPECT_EQ(read["input"]["path"], input_.string());
}

// The planner keeps the container's exact fraction beside the double every caller already uses.
TEST(PlanCutRateTest, KeepsTheExactRateBesideFps) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    test::TempFolder temp;
    const fs::path input = temp / "ntsc.mp4";
    // The tone sounds in the first and third seconds and is silent between them, so there is
    // something to cut. A single expression in exprs makes the sound mono, and the timecode's
    // semicolon marks it as drop-frame.
    test::make_media(input,
                     "-f lavfi -i testsrc2=size=160x120:rate=30000/1001:duration=3 "
                     "-f lavfi -i \"aevalsrc=exprs='0.4*sin(2*PI*300*t)*lt(t,1)+0.4*sin(2*PI*300*t)"
                     "*gt(t,2)':sample_rate=44100:duration=3\" "
                     "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "
                     "-timecode '00:59:59;28'");
    VideoProcessor processor([](const std::string&) {});
    PlanOutcome planned = plan_cut(processor, input.string(), SilenceSettings{});
    ASSERT_TRUE(planned.plan) << planned.error;
    // Compared without tolerance: the double must be the quotient itself, not a value rounded on
    // the way.
    EXPECT_EQ(planned.plan->frames.fps, 30000.0 / 1001.0);
    EXPECT_EQ(planned.plan->frames.frame_rate, (FrameRate{30000, 1001}));
    EXPECT_EQ(planned.plan->input.fps, 30000.0 / 1001.0);

    std::optional<StreamFacts> facts = probe_streams(processor, input.string());
    ASSERT_TRUE(facts);
    // For this constant-rate file the average is the same fraction, which is the equality that
    // facts_of assumes.
    EXPECT_EQ(facts->average_frame_rate, (FrameRate{30000, 1001}));
    EXPECT_EQ(facts->width, 160);
    EXPECT_EQ(facts->height, 120);
    EXPECT_EQ(facts->audio_sample_rate, 44100);
    EXPECT_EQ(facts->audio_channels, 1);
    // The label comes back with its semicolon, which the EDL export needs to tell drop-frame from
    // non-drop.
    EXPECT_EQ(facts->timecode, "00:59:59;28");
}

}  // namespace
}  // namespace tarnwick
