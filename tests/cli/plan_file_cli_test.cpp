/*
 * Checks that a cut plan in JSON can be fed back to the command-line program and gives exactly the
 * frames it lists, and that an unusable plan is refused without touching the output. The suite
 * makes one video whose frames carry their numbers, and the tests obtain plans for it from
 * --dry-run or --export. They render through --plan and compare the frames read from the output
 * with those counted from the plan. The refusal tests build on the same fixture and fill
 * placeholders in a table of plans and arguments.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_process.h"
#include "support/counter_media.h"
#include "support/test_support.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The line of a --json run whose event is `kind`.
std::string event_line(const std::string& out, const std::string& kind) {
    // Each line that is not empty is parsed, so text that is not JSON on standard output throws
    // and fails the test.
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && json::parse(line).value("event", "") == kind)
            return line;
    }
    // The failure is recorded without ending the test, and the empty object lets callers go on to
    // parse the result.
    ADD_FAILURE() << "no " << kind << " event in: " << out;
    return "{}";
}

// The frames a plan keeps, one after the other.
std::vector<int> kept_frames(const json& plan) {
    // end_frame is exclusive: segments 0 to 3 and 7 to 9 give 0, 1, 2, 7, 8. The numbers are those
    // of the input's frames, which is what can be read back from a rendered picture.
    std::vector<int> frames;
    for (const json& segment : plan["segments"]) {
        for (int frame = segment["first_frame"]; frame < segment["end_frame"].get<int>(); ++frame)
            frames.push_back(frame);
    }
    return frames;
}

// 5 s of counter frames at 30 fps with a tone that pauses at 1.2-2.2 s and 3.0-3.8 s.
class PlanFileCliTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        shared_ = new TempFolder("tarnwick_plan_cli_");
        if (!on_windows) {
            make_counter_video(shared_->path() / "counter.mp4", "30", 5,
                               "0.4*sin(2*PI*300*t)*(lt(t,1.2)+gte(t,2.2)*lt(t,3)+gte(t,3.8))");
        }
    }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    // Skipping here rather than in each body also covers the refusal tests, which inherit this
    // fixture.
    void SetUp() override { TARNWICK_SKIP_WITHOUT_REAL_FFMPEG(); }

    static fs::path input() { return shared_->path() / "counter.mp4"; }

    // The plan line that --dry-run --fast --json prints for the input.
    std::string printed_plan() {
        // --fast is what puts the cut on the frame grid, so that the segments have the frame
        // numbers kept_frames() reads.
        CliOutcome planned = run_cli({"--dry-run", "--fast", "--json", input().string()});
        EXPECT_EQ(planned.exit_status, 0) << planned.all();
        return event_line(planned.out, "plan");
    }

    static TempFolder* shared_;
    TempFolder temp_{"tarnwick_plan_"};
};

TempFolder* PlanFileCliTest::shared_ = nullptr;

// The printed plan, one segment deleted from it by hand, renders exactly the frames left.
TEST_F(PlanFileCliTest, RendersAPrintedPlanEditedByHand) {
    json plan = json::parse(printed_plan());
    // Two pauses leave three segments. The count is asserted first because the next line removes
    // the middle one, between the pauses, by its index.
    ASSERT_EQ(plan["segments"].size(), 3u) << plan.dump();
    plan["segments"].erase(1);
    const fs::path file = temp_ / "edited plan.json";
    write_file(file, plan.dump() + "\n", 0644);
    const fs::path output = temp_ / "out.mp4";

    CliOutcome rendered =
        run_cli({"--plan", file.string(), "--json", input().string(), output.string()});
    ASSERT_EQ(rendered.exit_status, 0) << rendered.all();
    EXPECT_EQ(shown_frames(output), kept_frames(plan));
    const json result = json::parse(event_line(rendered.out, "result"));
    EXPECT_EQ(result["mode"], "fast");
    // The tolerance of 0.03 s is just under one frame (1/30 s, about 0.033 s), so sound that is a
    // whole frame too long or too short fails.
    EXPECT_NEAR(result["audio_duration"].get<double>(), kept_frames(plan).size() / 30.0, 0.03);

    // --dry-run reads it back as it stands.
    CliOutcome shown = run_cli({"--plan", file.string(), "--dry-run", input().string()});
    ASSERT_EQ(shown.exit_status, 0) << shown.all();
    EXPECT_TRUE(contains(shown.out, "Cut as planned in " + file.string())) << shown.out;
    EXPECT_TRUE(contains(shown.out, "Will keep 2 segments (on the frame grid):")) << shown.out;
}

// The plan --export json writes (the preview's Export… writes the same) renders as --fast does.
TEST_F(PlanFileCliTest, RendersAWrittenPlan) {
    // No -o folder rules are involved: the name given is the file itself, and the same file is
    // then read for the expected frames.
    const fs::path file = temp_ / "counter.json";
    CliOutcome exported = run_cli({"--export", "json", "-o", file.string(), input().string()});
    ASSERT_EQ(exported.exit_status, 0) << exported.all();
    const fs::path output = temp_ / "out.mp4";
    CliOutcome rendered = run_cli({"--plan", file.string(), input().string(), output.string()});
    ASSERT_EQ(rendered.exit_status, 0) << rendered.all();
    EXPECT_EQ(shown_frames(output), kept_frames(json::parse(read_file(file))));
}

struct RefusalCase {
    std::string name;
    std::string plan;               // the file's text; {printed} stands for the printed plan
    std::vector<std::string> args;  // {plan}, {input}, {out} stand for paths
    std::string expected_err;
    // 1 is for a plan or input that does not fit, 2 for a command line that contradicts itself.
    int exit_status = 1;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

// TestWithParam would bring in a second testing::Test base beside the fixture's, so the parameter
// comes from WithParamInterface, which has none.
class PlanFileRefusalTest : public PlanFileCliTest,
                            public testing::WithParamInterface<RefusalCase> {};

// A plan that cannot cut the input is refused with one line that says why, and nothing is
// written: an earlier file at OUTPUT stays as it was.
TEST_P(PlanFileRefusalTest, SaysWhyAndWritesNothing) {
    const RefusalCase& c = GetParam();
    const fs::path file = temp_ / "plan.json";
    const fs::path output = temp_ / "out.mp4";
    // This file is put there before the run so that the last check can tell an untouched output
    // from one that was replaced or emptied.
    write_file(output, "an earlier output", 0644);
    std::string text = c.plan;
    // The 9 is the length of "{printed}". The plan is made only for cases that ask for it, since
    // that costs another run of the program.
    if (const auto at = text.find("{printed}"); at != std::string::npos)
        text.replace(at, 9, printed_plan());
    // Some cases are set up by their name, here and below; renaming one in the table without
    // changing the comparison would silently drop its setup.
    if (c.name != "MissingPlanFile")
        write_file(file, text, 0644);
    const fs::path other_rate = temp_ / "other rate.mp4";
    if (c.name == "AnotherFrameRate")
        make_counter_video(other_rate, "25", 5, "0.4*sin(2*PI*300*t)*lt(t,1.2)");
    std::vector<std::string> args;
    // The argument is taken by value because it is changed in place. Each key is replaced once per
    // argument, and an argument without a key, such as "--plan", passes through as it is.
    for (std::string arg : c.args) {
        for (auto [key, value] : {std::pair<std::string, std::string>{"{plan}", file.string()},
                                  {"{input}", input().string()},
                                  {"{other}", other_rate.string()},
                                  {"{out}", output.string()}}) {
            if (const auto at = arg.find(key); at != std::string::npos)
                arg.replace(at, key.size(), value);
        }
        args.push_back(arg);
    }

    CliOutcome outcome = run_cli(args);
    EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.all();
    EXPECT_TRUE(contains(outcome.err, c.expected_err)) << outcome.err;
    EXPECT_EQ(read_file(output), "an earlier output");
}

// The numbers are chosen to break one rule each. In Overlapping, segment 2 starts at frame 20
// while segment 1 runs up to 30. In PastTheEnd, frame 900 at 30 fps is 30 s, but the input has 5
// s, or 150 frames. AnotherFrameRate applies a plan printed for the 30 fps input to one of 25 fps.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanFileRefusalTest,
    testing::Values(
        RefusalCase{"NotJson",
                    "keep 0-1.2",
                    {"--plan", "{plan}", "{input}", "{out}"},
                    "plan.json: not a JSON plan"},
        RefusalCase{"Overlapping",
                    R"({"event":"plan","fps":30,"segments":[{"first_frame":0,"end_frame":30},)"
                    R"({"first_frame":20,"end_frame":40}]})",
                    {"--plan", "{plan}", "{input}", "{out}"},
                    "segment 2 starts before segment 1 ends"},
        RefusalCase{"PastTheEnd",
                    R"({"event":"plan","fps":30,"segments":[{"first_frame":0,"end_frame":900}]})",
                    {"--plan", "{plan}", "{input}", "{out}"},
                    "past the end of the input"},
        RefusalCase{"AnotherFrameRate",
                    "{printed}",
                    {"--plan", "{plan}", "{other}", "{out}"},
                    "the plan was made for 30.000 fps; the input has 25.000 fps"},
        RefusalCase{"MissingPlanFile",
                    "",
                    {"--plan", "{plan}", "{input}", "{out}"},
                    "plan.json: cannot be read"},
        RefusalCase{"TuningOptions",
                    "{printed}",
                    {"--plan", "{plan}", "--lead", "0.1", "{input}", "{out}"},
                    "--plan takes the cut from its file; it takes no tuning options",
                    2},
        RefusalCase{"SeveralInputs",
                    "{printed}",
                    {"--plan", "{plan}", "-o", "{out}", "{input}", "{input}"},
                    "--plan cuts one INPUT",
                    2},
        RefusalCase{"WithExport",
                    "{printed}",
                    {"--plan", "{plan}", "--export", "mlt", "{input}"},
                    "--export plans the cut itself; it takes no --plan",
                    2}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tarnwick::test
