/*
 * Compares the cut plan computed in process, as the preview does, with the one the command-line
 * program prints for equivalent options. The sound of one generated lecture is analysed once, and
 * each case derives a plan from that analysis with its own settings. The program is then run twice
 * per case, without and with --fast, to compare times in seconds and then frame numbers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_process.h"
#include "engine/analysis/sound_analysis.h"
#include "engine/video_processor.h"
#include "support/test_support.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The plan event of a tarnwick-cli --json run.
json plan_event(const CliOutcome& outcome) {
    // Returns the first plan event; the empty object after a recorded failure keeps the caller's
    // value() calls valid.
    std::istringstream lines(outcome.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        json event = json::parse(line);
        if (event.value("event", "") == "plan")
            return event;
    }
    ADD_FAILURE() << "no plan event in: " << outcome.all();
    return json::object();
}

// The plan the preview shows is the plan tarnwick-cli prints for the same settings: the same
// boundaries before snapping (to the millisecond; the detector prints its times rounded), the
// same frames after.
TEST(PreviewPlanCliTest, PreviewPlansWhatTheCommandLinePlans) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    TempFolder folder("tarnwick_preview_cli_");
    const fs::path input = folder / "lecture.mp4";
    // Past 100 s the detector prints its times with three decimals only.
    ASSERT_EQ(
        shell("bash '" + std::string(TARNWICK_SOURCE_DIR) +
              "/scripts/make_sample.sh' -d 150 -s 160x120 '" + input.string() + "' >/dev/null"),
        0);
    VideoProcessor processor([](const std::string&) {});
    AnalysisOutcome analysed = analyze_sound(processor, input.string());
    // Asserted rather than expected, because the analysis is dereferenced for each case below.
    ASSERT_TRUE(analysed.analysis) << analysed.error;

    // The two members must say the same thing in two forms. No options at all goes with automatic
    // settings, while default settings go with an explicit threshold of -30.
    struct Case {
        std::vector<std::string> options;
        SilenceSettings settings;
    };
    SilenceSettings automatic;
    automatic.automatic = true;
    const Case cases[] = {
        {{}, automatic},
        {{"--threshold", "-30"}, {}},
        {{"--threshold", "-40", "--min-silence", "0.2"}, {-40.0, 0.2, kLeadMargin, kTailMargin}},
        {{"--threshold", "-24.5", "--min-silence", "1.1", "--lead", "0.1", "--tail", "0.35"},
         {-24.5, 1.1, 0.1, 0.35}},
    };
    for (const Case& c : cases) {
        const CutPlan shown = plan_from_analysis(*analysed.analysis, c.settings);
        SCOPED_TRACE(silencedetect_filter(c.settings));
        // Without a pause both sides could agree on a plan that cuts nothing, and the comparison
        // would prove little.
        ASSERT_FALSE(shown.silent_periods.empty());

        std::vector<std::string> args = {"--dry-run", "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(input.string());
        const json plain = plan_event(run_cli(args));
        EXPECT_EQ(plain.value("silent_periods", 0u), shown.silent_periods.size());
        // The sizes must match before the loop, which indexes both lists with one counter.
        ASSERT_EQ(plain["segments"].size(), shown.segments.size());
        for (std::size_t i = 0; i < shown.segments.size(); ++i) {
            EXPECT_NEAR(plain["segments"][i]["start"].get<double>(), shown.segments[i].start, 1e-3);
            EXPECT_NEAR(plain["segments"][i]["end"].get<double>(), shown.segments[i].end, 1e-3);
        }

        // The same arguments are used again with --fast in front, so the snapping to frames is the
        // only intended difference.
        args.insert(args.begin(), "--fast");
        const json snapped = plan_event(run_cli(args));
        ASSERT_EQ(snapped["segments"].size(), shown.frames.segments.size());
        for (std::size_t i = 0; i < shown.frames.segments.size(); ++i) {
            EXPECT_EQ(snapped["segments"][i]["first_frame"].get<long long>(),
                      shown.frames.segments[i].first_frame);
            EXPECT_EQ(snapped["segments"][i]["end_frame"].get<long long>(),
                      shown.frames.segments[i].end_frame);
        }
        // Compared without a tolerance: the printed number has to read back as the very same
        // double.
        EXPECT_EQ(snapped["predicted_duration"].get<double>(), shown.frames.duration());
    }
}

}  // namespace
}  // namespace tarnwick::test
