#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "cli/cli_process.h"
#include "support/counter_media.h"
#include "support/test_support.h"
#include "support/timeline_reader.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Where the test sound is loud and where it is silent: silent from 1.2 to 2.2 s and from 3.0 to
// 3.8 s of a 5-second input.
const std::vector<double> kSoundStops = {1.2, 3.0};
// Both lists repeat the times written in the tone's expression in make_counter_input() and must
// change together with it.
const std::vector<double> kSoundResumes = {2.2, 3.8};

// 5 s of counter frames (support/counter_media.h) at `rate` and a tone with two pauses.
void make_counter_input(const fs::path& path, const std::string& rate) {
    // The sum of comparisons is a gate of 1 or 0: at t = 1.0 the first term is 1, at 1.5 none is,
    // at 2.5 the product in the middle is.
    make_counter_video(path, rate, 5,
                       "0.4*sin(2*PI*300*t)*(lt(t,1.2)+gte(t,2.2)*lt(t,3)+gte(t,3.8))");
}

struct SoundEdges {
    std::vector<double> stops;    // where a silence starts
    std::vector<double> resumes;  // where it ends
};

// Where the sound of a file stops and resumes, by ffmpeg's silence detector.
SoundEdges sound_edges(const fs::path& path) {
    // The detector reports on standard error, hence the 2>&1. A level of -30 dB is about 0.03 of
    // full scale, far below the tone's 0.4, and the 0.05 s minimum is much longer than the tone's
    // own passes through zero.
    const std::string text =
        capture(shell_quoted(real_ffmpeg()) + " -nostdin -i " + shell_quoted(path.string()) +
                " -map 0:a:0 -af silencedetect=n=-30dB:d=0.05 -f null - 2>&1");
    SoundEdges edges;
    // Group 1 picks the list and group 2 is the time: "silence_start: 1.2" adds 1.2 to the stops.
    // The pattern is static so that it is compiled once.
    static const std::regex pattern("silence_(start|end): ([0-9.]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        ((*it)[1] == "start" ? edges.stops : edges.resumes).push_back(std::stod((*it)[2]));
    }
    return edges;
}

// The shell's own lookup answers with its exit status, 0 if melt is found on the PATH, without
// starting it.
bool have_melt() {
    return shell("command -v melt >/dev/null 2>&1") == 0;
}

struct RateCase {
    std::string name;
    std::string rate;  // as ffmpeg takes it
    // The same rate as the string, as a number for the sums in the test: "30000/1001" is about
    // 29.97.
    double fps;
};

void PrintTo(const RateCase& c, std::ostream* out) {
    *out << c.rate << " fps";
}

class MeltRenderTest : public testing::TestWithParam<RateCase> {};

// melt, MLT's own renderer, plays the exported project: its picture shows exactly the frames that
// --fast keeps, and its sound stops and resumes at the same places.
TEST_P(MeltRenderTest, MatchesTheFastRenderFrameForFrame) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    ASSERT_TRUE(have_melt()) << "melt is not installed (scripts/setup.sh installs it)";
    TempFolder temp;
    const fs::path input = temp / "counter.mp4";
    make_counter_input(input, GetParam().rate);
    const fs::path out = temp / "out";

    CliOutcome exported = run_cli({"--export", "mlt", "-o", out.string() + "/", input.string()});
    ASSERT_EQ(exported.exit_status, 0) << exported.all();
    CliOutcome planned = run_cli({"--export", "json", "-o", out.string(), input.string()});
    ASSERT_EQ(planned.exit_status, 0) << planned.all();
    const json plan = json::parse(read_file(out / "counter_no_silence.json"));
    CliOutcome fast = run_cli({"--fast", input.string(), (temp / "fast.mp4").string()});
    ASSERT_EQ(fast.exit_status, 0) << fast.all();

    const fs::path melted = temp / "melt.mkv";
    // melt itself now and then hangs on a busy machine before it renders anything (its consumer
    // gone, its main loop waiting for it to stop, the output empty): a run that has not ended in
    // five minutes is taken for that and tried once more. A render takes seconds.
    const std::string melt = "timeout -k 5 300 melt -quiet " +
                             shell_quoted((out / "counter_no_silence.mlt").string()) +
                             " -consumer " + shell_quoted("avformat:" + melted.string()) +
                             " vcodec=ffv1 acodec=pcm_s16le frequency=48000 channels=1"
                             " real_time=-1 >" +
                             shell_quoted((temp / "melt.log").string()) + " 2>&1";
    int melt_status = shell(melt);
    if (melt_status == 124 || melt_status == 137)
        melt_status = shell(melt);
    ASSERT_EQ(melt_status, 0) << read_file(temp / "melt.log");

    // The frames each render shows are the plan's segments, one after the other.
    std::vector<int> expected;
    for (const json& segment : plan["segments"]) {
        for (int frame = segment["first_frame"]; frame < segment["end_frame"].get<int>(); ++frame)
            expected.push_back(frame);
    }
    ASSERT_GE(plan["segments"].size(), 3u) << plan.dump();
    EXPECT_EQ(shown_frames(melted), expected);
    EXPECT_EQ(shown_frames(temp / "fast.mp4"), expected);

    // MLT gives each frame its share of samples, so its sound lasts the frames' time exactly.
    const double planned_seconds = expected.size() / GetParam().fps;
    EXPECT_NEAR(decoded_audio_samples(melted) / 48000.0, planned_seconds, 1.0 / 48000 + 1e-9);

    // Where the sound stops and resumes in the output, from where it does in the input.
    SoundEdges predicted;
    for (const json& segment : plan["segments"]) {
        const double start = segment["start"];
        const double end = segment["end"];
        const double placed = segment["output_start"];
        for (double stop : kSoundStops) {
            if (stop > start && stop < end)
                predicted.stops.push_back(placed + stop - start);
        }
        for (double resume : kSoundResumes) {
            if (resume > start && resume < end)
                predicted.resumes.push_back(placed + resume - start);
        }
    }
    ASSERT_EQ(predicted.stops.size(), 2u);
    ASSERT_EQ(predicted.resumes.size(), 2u);
    // A cut one frame off would move an edge by a whole frame (33 to 40 ms); here the edges lie
    // within 0.1 ms of the prediction in the fast render and within 3.2 ms in melt's.
    const double tolerance = 0.25 / GetParam().fps;
    for (const fs::path& render : {melted, temp / "fast.mp4"}) {
        SCOPED_TRACE(render.filename().string());
        SoundEdges found = sound_edges(render);
        ASSERT_EQ(found.stops.size(), predicted.stops.size());
        ASSERT_EQ(found.resumes.size(), predicted.resumes.size());
        for (std::size_t i = 0; i < found.stops.size(); ++i) {
            EXPECT_NEAR(found.stops[i], predicted.stops[i], tolerance);
            EXPECT_NEAR(found.resumes[i], predicted.resumes[i], tolerance);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, MeltRenderTest,
                         testing::Values(RateCase{"Thirty", "30", 30.0},
                                         RateCase{"TwentyFive", "25", 25.0},
                                         RateCase{"Ntsc", "30000/1001", 30000.0 / 1001.0}),
                         [](const testing::TestParamInfo<RateCase>& info) {
                             return info.param.name;
                         });

// One 30 fps input shared by the tests below.
class TimelineExportCliTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        shared_ = new TempFolder("tarnwick_export_cli_");
        make_counter_input(shared_->path() / "counter.mp4", "30");
    }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }

    // A copy of the shared input in this test's folder, under `name`.
    fs::path input_named(const std::string& name) {
        // Each test gets its own copy, since exports land beside the input by default and would
        // otherwise meet in the shared folder.
        const fs::path path = temp_ / name;
        fs::copy_file(shared_->path() / "counter.mp4", path);
        return path;
    }

    // Runs in the test's folder, so relative names in the arguments resolve there, and sends work
    // files to tmp_, which tests can then check for leftovers.
    CliOutcome run(const std::vector<std::string>& args) {
        return run_cli(args, {{"TMPDIR", tmp_.string()}}, temp_.path());
    }

    static TempFolder* shared_;
    TempFolder temp_;
    // The initialiser uses temp_, which works because members are initialised in the order of
    // their declaration; tmp_ has to stay below it.
    fs::path tmp_ = [this] {
        fs::create_directories(temp_ / "tmp");
        return temp_ / "tmp";
    }();
};

TempFolder* TimelineExportCliTest::shared_ = nullptr;

TEST_F(TimelineExportCliTest, OutputNamesFollowTheInputUnlessGiven) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    // The first run below starts in tmp_ instead of the input's folder, so a file written to the
    // current folder would not pass for one written beside the input.
    const fs::path input = input_named("talk.mp4");
    // No -o: beside the input, whatever the current folder.
    CliOutcome beside = run_cli({"--export", "edl", input.string()}, {}, tmp_);
    ASSERT_EQ(beside.exit_status, 0) << beside.all();
    EXPECT_TRUE(contains(beside.out, "✓ Wrote 3 clips (")) << beside.out;
    EXPECT_TRUE(fs::is_regular_file(temp_ / "talk_no_silence.edl"));
    // A folder that does not exist yet, named with a trailing separator, is made.
    ASSERT_EQ(run({"--export", "fcpxml", "-o", "made/", "talk.mp4"}).exit_status, 0);
    EXPECT_TRUE(fs::is_regular_file(temp_ / "made" / "talk_no_silence.fcpxml"));
    // An existing folder without the separator is a folder too.
    ASSERT_EQ(run({"--export", "mlt", "-o", "made", "talk.mp4"}).exit_status, 0);
    EXPECT_TRUE(fs::is_regular_file(temp_ / "made" / "talk_no_silence.mlt"));
    // Anything else is the file itself.
    ASSERT_EQ(run({"--export", "xml", "-o", "made/premiere cut.xml", "talk.mp4"}).exit_status, 0);
    EXPECT_TRUE(fs::is_regular_file(temp_ / "made" / "premiere cut.xml"));
    // Several inputs go into the folder, each under its own name.
    input_named("second.mp4");
    // "batch" neither exists nor ends in a separator, yet it is taken for a folder because there
    // are two inputs.
    CliOutcome batch = run({"--export", "json", "-o", "batch", "talk.mp4", "second.mp4"});
    ASSERT_EQ(batch.exit_status, 0) << batch.all();
    EXPECT_TRUE(contains(batch.out, "2 of 2 inputs done")) << batch.out;
    // Comparing the whole sorted listing also shows that nothing else was left in the folder.
    EXPECT_EQ(sorted_names(temp_ / "batch"),
              (std::vector<std::string>{"second_no_silence.json", "talk_no_silence.json"}));
    EXPECT_TRUE(fs::is_empty(tmp_)) << "an export leaves no work files";
}

// Input names that a tool or a shell could misread; the timeline names each file in full.
TEST_F(TimelineExportCliTest, HostileInputNamesAreReferredToByTheirFullPath) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    // The names cover a leading dash that looks like an option, a prefix that looks like a
    // protocol, quotes and markup characters, letters outside ASCII and a line break. The "--" in
    // the calls below ends the options, which "-lead.mp4" needs.
    for (const std::string name :
         {"-lead.mp4", "file:x.mp4", "a b 'q\" & <c>.mp4", "Jürgen 日本.mp4", "line\nbreak.mp4"}) {
        SCOPED_TRACE(name);
        const fs::path input = input_named(name);
        CliOutcome outcome = run({"--export", "json", "--", name});
        ASSERT_EQ(outcome.exit_status, 0) << outcome.all();
        const fs::path timeline = temp_ / (input.stem().string() + "_no_silence.json");
        const json plan = json::parse(read_file(timeline));
        // The program was given the bare name, so the full path here shows that it was resolved
        // before being written.
        EXPECT_EQ(plan["input"]["path"], input.string());
        EXPECT_EQ(plan["segments"].size(), 3u);

        CliOutcome mlt = run({"--export", "mlt", "--", name});
        ASSERT_EQ(mlt.exit_status, 0) << mlt.all();
        const fs::path project = temp_ / (input.stem().string() + "_no_silence.mlt");
        // Names with & and < must be escaped to keep the XML well formed. The path read back below
        // then has to match the unescaped original.
        EXPECT_EQ(xml_problems(project), "");
        const json read = read_timeline("mlt", project);
        ASSERT_TRUE(read.is_object());
        EXPECT_EQ(read["clips"][0]["path"], input.string());
    }
}

// A timeline written over a symbolic link replaces the file the link names, as a render does,
// and leaves the link in place; a link whose file does not exist yet gets it made.
TEST_F(TimelineExportCliTest, ExportOverALinkWritesTheFileItPointsTo) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    input_named("talk.mp4");
    fs::create_directories(temp_ / "project");
    for (const bool target_exists : {true, false}) {
        SCOPED_TRACE(target_exists ? "existing file" : "dangling link");
        const fs::path target = temp_ / "project" / (target_exists ? "cut.edl" : "new.edl");
        const fs::path link = temp_ / (target_exists ? "link.edl" : "dangling.edl");
        if (target_exists)
            write_file(target, "an earlier timeline\n", 0644);
        // The link's target is relative, and such a target is resolved from the folder of the
        // link, here temp_, so it leads to project/cut.edl or project/new.edl.
        fs::create_symlink(fs::path("project") / target.filename(), link);

        CliOutcome outcome = run({"--export", "edl", "-o", link.filename().string(), "talk.mp4"});

        ASSERT_EQ(outcome.exit_status, 0) << outcome.all();
        EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced by a file";
        // The timeline is read through the target's own path, not the link, to show that the
        // content arrived there. The 30 matches the shared input's frame rate.
        const json read = read_timeline("edl", target, 30);
        ASSERT_TRUE(read.is_object());
        EXPECT_EQ(read["clips"].size(), 3u);
    }
    // A name starting with a dot would be a staging file left beside the target.
    for (const std::string& name : sorted_names(temp_ / "project"))
        EXPECT_NE(name.front(), '.') << "left " << name;
}

// Every format that has a field for it states the input's pixel shape and the picture's, so that
// an anamorphic source (DV, HDV, a DVD: 720x576 stored, 16:9 shown) is not squeezed to 5:4.
struct AspectCase {
    std::string name;
    std::string size;  // "720x576"
    std::string sar;   // as setsar takes it
    std::string format;
    json aspect;  // what the reader finds (for json: the input's two fields)
};

void PrintTo(const AspectCase& c, std::ostream* out) {
    *out << c.name;
}

// As a second testing::Test base would clash with the fixture's, the parameter comes through
// WithParamInterface.
class TimelineAspectTest : public TimelineExportCliTest,
                           public testing::WithParamInterface<AspectCase> {};

TEST_P(TimelineAspectTest, StatesThePixelAndPictureShape) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    const AspectCase& c = GetParam();
    // setsar only labels the pixels with a shape and leaves the stored size alone, which is how an
    // anamorphic source looks to the program.
    make_media(temp_ / "shape.mp4",
               "-f lavfi -i \"testsrc2=size=" + c.size + ":rate=25:duration=3,setsar=" + c.sar +
                   "\" -f lavfi -i \"aevalsrc=exprs='0.4*sin(2*PI*300*t)*not(between(t,1,2))'"
                   ":sample_rate=48000:duration=3\" -c:v libx264 -preset ultrafast "
                   "-pix_fmt yuv420p -c:a aac");
    const fs::path file = temp_ / ("cut." + (c.format == "xml" ? std::string("xml") : c.format));

    CliOutcome outcome = run({"--export", c.format, "-o", file.string(), "shape.mp4"});

    ASSERT_EQ(outcome.exit_status, 0) << outcome.all();
    // The JSON plan is read directly and its two fields compared one by one; the XML checks below
    // do not apply to it, hence the early return.
    if (c.format == "json") {
        const json input = json::parse(read_file(file))["input"];
        EXPECT_EQ(input["pixel_aspect"], c.aspect["pixel"]);
        EXPECT_EQ(input["display_aspect"], c.aspect["display"]);
        return;
    }
    EXPECT_EQ(xml_problems(file), "");
    const json read = read_timeline(c.format, file);
    ASSERT_TRUE(read.is_object());
    EXPECT_EQ(read["aspect"], c.aspect);
}

// The picture's shape is the stored size times the pixel shape: 720/576 × 64/45 = 16/9, 1440/1080
// × 4/3 = 16/9 and 320/240 × 1 = 4/3. The "xml" format states a named pixel shape and an
// anamorphic flag instead of two ratios, so its rows expect other keys.
INSTANTIATE_TEST_SUITE_P(
    Table, TimelineAspectTest,
    testing::Values(AspectCase{"WidePalMlt", "720x576", "64/45", "mlt",
                               json{{"pixel", "64:45"}, {"display", "16:9"}}},
                    AspectCase{"WidePalFcpxml", "720x576", "64/45", "fcpxml",
                               json{{"pixel", "64:45"}, {"display", "16:9"}}},
                    AspectCase{"WidePalXml", "720x576", "64/45", "xml",
                               json{{"pixel", "PAL-601"}, {"anamorphic", true}}},
                    AspectCase{"WidePalJson", "720x576", "64/45", "json",
                               json{{"pixel", "64:45"}, {"display", "16:9"}}},
                    AspectCase{"NarrowNtscXml", "720x480", "8/9", "xml",
                               json{{"pixel", "NTSC-601"}, {"anamorphic", false}}},
                    AspectCase{"HdvFcpxml", "1440x1080", "4/3", "fcpxml",
                               json{{"pixel", "4:3"}, {"display", "16:9"}}},
                    AspectCase{"HdvXml", "1440x1080", "4/3", "xml",
                               json{{"pixel", "HD-(1440x1080)"}, {"anamorphic", false}}},
                    AspectCase{"SquareMlt", "320x240", "1", "mlt",
                               json{{"pixel", "1:1"}, {"display", "4:3"}}},
                    AspectCase{"SquareXml", "320x240", "1", "xml",
                               json{{"pixel", "square"}, {"anamorphic", false}}}),
    [](const testing::TestParamInfo<AspectCase>& info) { return info.param.name; });

struct ExportErrorCase {
    std::string name;
    std::vector<std::string> args;  // {input} stands for the shared input's copy
    std::string expected_err;
    // 2 marks a command line that is itself wrong, and the test then also wants the usage text; 1
    // marks an input or output that cannot be used.
    int exit_status = 1;
    std::string existing{};  // a file there beforehand must survive byte for byte
};

void PrintTo(const ExportErrorCase& c, std::ostream* out) {
    *out << c.name;
}

class TimelineExportErrorTest : public TimelineExportCliTest,
                                public testing::WithParamInterface<ExportErrorCase> {};

// Setup beyond the common input is chosen by the case's name, so a renamed case needs the same
// change in the comparisons here.
TEST_P(TimelineExportErrorTest, ClearErrorAndNothingOverwritten) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    const ExportErrorCase& c = GetParam();
    const fs::path input = input_named("talk.mp4");
    if (c.name == "AudioOnly")
        make_media(temp_ / "talk.m4a", "-f lavfi -i sine=frequency=300:duration=2 -c:a aac");
    // For the EDL case the rate of 15 fps is simply not one it can count. For the other, select
    // keeps frames 0 to 9 and 20 of each 30, so the steps between frames are 1/30 s in a run and
    // then 1/3 s, and -fps_mode vfr preserves that unevenness.
    if (c.name == "FifteenFpsEdl" || c.name == "VariableRate") {
        const std::string video = c.name == "FifteenFpsEdl"
                                      ? "testsrc2=size=160x120:rate=15:duration=3"
                                      : "testsrc2=size=160x120:rate=30:duration=3,select="
                                        "'lt(mod(n\\,30)\\,10)+eq(mod(n\\,30)\\,20)'";
        make_media(temp_ / "odd.mp4",
                   "-f lavfi -i \"" + video +
                       "\" -f lavfi -i \"aevalsrc=exprs='0.4*sin(2*PI*300*t)*gte(t,1.5)'"
                       ":sample_rate=48000:duration=3\" -fps_mode vfr -c:v libx264 -preset "
                       "ultrafast -pix_fmt yuv420p -c:a aac");
    }
    // Pixels of 3:2 at 640x480 give a picture of 2:1, a combination the expected message reports
    // as having no name in this format.
    if (c.name == "UnnamedPixelShapeXml") {
        make_media(temp_ / "odd.mp4",
                   "-f lavfi -i \"testsrc2=size=640x480:rate=25:duration=3,setsar=3/2\" "
                   "-f lavfi -i \"aevalsrc=exprs='0.4*sin(2*PI*300*t)*gte(t,1.5)'"
                   ":sample_rate=48000:duration=3\" -c:v libx264 -preset ultrafast "
                   "-pix_fmt yuv420p -c:a aac");
    }
    // A folder stands exactly where the timeline would go. The "keep" inside makes it non-empty,
    // so it cannot be replaced by a plain rename or removed as an empty folder.
    if (c.name == "OutputIsAFolder")
        fs::create_directories(temp_ / "out" / "talk_no_silence.mlt" / "keep");
    if (!c.existing.empty())
        write_file(temp_ / c.existing, "an earlier timeline\n", 0644);
    // Taken before the run, mainly for the case whose output is the input itself, where a write
    // would change the size.
    const auto input_size = fs::file_size(input);

    CliOutcome outcome = run(c.args);

    EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.all();
    EXPECT_TRUE(contains(outcome.err, c.expected_err)) << outcome.err;
    if (c.exit_status == 2) {
        EXPECT_TRUE(contains(outcome.err, "Usage: tarnwick-cli")) << outcome.err;
    }
    if (!c.existing.empty()) {
        EXPECT_EQ(read_file(temp_ / c.existing), "an earlier timeline\n");
    }
    EXPECT_EQ(fs::file_size(input), input_size) << "the input is never touched";
    // Finds both a timeline written under its default name and a staging file with a leading dot.
    // The names listed are those directly in the test's folder, so the folder planted under "out"
    // is not counted.
    for (const std::string& name : sorted_names(temp_.path())) {
        EXPECT_EQ(name.find("_no_silence"), std::string::npos) << "wrote " << name;
        EXPECT_NE(name.front(), '.') << "left " << name;
    }
    EXPECT_TRUE(fs::is_empty(tmp_));
}

// The rows with exit status 2 fail on their arguments alone. The others get as far as a file and
// name what is wrong with it, and three of them also plant an earlier timeline at the output to
// prove that a refusal leaves it intact.
INSTANTIATE_TEST_SUITE_P(
    Table, TimelineExportErrorTest,
    testing::Values(
        ExportErrorCase{"UnknownFormat",
                        {"--export", "avid", "talk.mp4"},
                        "unknown export format 'avid' (choose mlt, fcpxml, xml, edl or json)",
                        2},
        ExportErrorCase{"FormatMissing", {"talk.mp4", "--export"}, "--export needs a format", 2},
        ExportErrorCase{"WithJson",
                        {"--export", "mlt", "--json", "talk.mp4"},
                        "--export writes a timeline; it takes neither --dry-run nor --json",
                        2},
        ExportErrorCase{"NoInput", {"--export", "mlt"}, "missing INPUT", 2},
        ExportErrorCase{"MissingInput",
                        {"--export", "mlt", "nope.mp4"},
                        "✗ nope.mp4: Error: Input file not found: nope.mp4"},
        ExportErrorCase{"AudioOnly", {"--export", "fcpxml", "talk.m4a"}, "no video stream"},
        ExportErrorCase{"FifteenFpsEdl",
                        {"--export", "edl", "-o", "cut.edl", "odd.mp4"},
                        "An EDL counts timecode at 24, 25, 30, 50 or 60 fps",
                        1,
                        "cut.edl"},
        ExportErrorCase{"VariableRate",
                        {"--export", "xml", "-o", "cut.xml", "odd.mp4"},
                        "variable frame rate",
                        1,
                        "cut.xml"},
        ExportErrorCase{"UnnamedPixelShapeXml",
                        {"--export", "xml", "-o", "cut.xml", "odd.mp4"},
                        "A Final Cut Pro 7 XML timeline has no name for the input's pixel shape "
                        "3:2 at 640x480",
                        1,
                        "cut.xml"},
        ExportErrorCase{"OutputIsAFolder",
                        {"--export", "mlt", "-o", "out", "talk.mp4"},
                        "Output is a directory: out/talk_no_silence.mlt"},
        ExportErrorCase{"OutputIsTheInput",
                        {"--export", "json", "-o", "talk.mp4", "talk.mp4"},
                        "Output must not be the input file: talk.mp4"}),
    [](const testing::TestParamInfo<ExportErrorCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tarnwick::test
