#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_process.h"
#include "cli/flash_click.h"
#include "support/test_support.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Sound and picture of the output, measured on a flash/click input: each white frame must come
// with its click at every joint of the cut, whether a player follows the sound's time stamps or
// plays the decoded sound back to back, and no frame may stay on screen longer than one frame
// time. The default path joins clips; --fast renders in one pass.
struct SyncCase {
    std::string name;
    std::string rate;  // as ffmpeg reads it
    double fps;
    bool fast;
};

void PrintTo(const SyncCase& c, std::ostream* out) {
    *out << c.name;
}

class AvSyncTest : public testing::TestWithParam<SyncCase> {};

// The "result" event of a --json run.
json result_event(const std::string& out) {
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line.front() != '{')
            continue;
        json event = json::parse(line);
        if (event.value("event", "") == "result")
            return event;
    }
    return json::object();
}

TEST_P(AvSyncTest, EveryFlashMeetsItsClickAndNoFrameIsHeld) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    const SyncCase& c = GetParam();
    TempFolder temp;
    const fs::path tmp = temp / "tmp";
    fs::create_directories(tmp);
    const fs::path input = temp / "flash_click.mp4";
    // 12 s: flashes at 0, 2, ... 10 s; pauses at 0.6, 2.6, 6.6 and 8.6 s: 5 segments, 4 joints.
    make_flash_click(input, c.rate, 12);
    const fs::path output = temp / "cut.mp4";
    std::vector<std::string> args = {"--json", input.string(), output.string()};
    if (c.fast)
        args.insert(args.begin(), "--fast");

    const CliOutcome outcome = run_cli(args, {{"TMPDIR", tmp.string()}});

    ASSERT_EQ(outcome.exit_status, 0) << outcome.all();
    const std::vector<DecodedFrame> frames = decoded_frames(output);
    const std::vector<double> flashes = flash_times(frames);
    ASSERT_EQ(flashes.size(), 6u) << "every flash survives the cut once";
    const double frame = 1.0 / c.fps;
    for (const bool honour_timestamps : {false, true}) {
        SCOPED_TRACE(honour_timestamps ? "time stamps honoured" : "decoded back to back");
        const std::vector<double> clicks = click_times(output, honour_timestamps);
        ASSERT_EQ(clicks.size(), flashes.size());
        for (std::size_t i = 0; i < flashes.size(); ++i) {
            // Both cuts keep them within a millisecond; 5 ms leaves room for the encoder's
            // smearing of a click, and is well inside one frame.
            EXPECT_NEAR(clicks[i], flashes[i], 0.005) << "flash " << i << " at " << flashes[i];
        }
    }
    // No frame held at a joint. The container stores lengths in milliseconds, so a joint may
    // add a fraction of one.
    for (std::size_t i = 1; i < frames.size(); ++i) {
        EXPECT_LE(frames[i].time - frames[i - 1].time, frame + 0.002)
            << "frame " << i - 1 << " at " << frames[i - 1].time;
    }
    // Video and audio each within one frame per segment of the plan (the default path plans
    // off the frame grid and reports the plan with 2 decimals).
    const json result = result_event(outcome.out);
    ASSERT_TRUE(result.contains("planned_duration")) << outcome.out;
    const double planned = result["planned_duration"];
    const double tolerance = c.fast ? frame : 5 * frame + 0.005;
    EXPECT_NEAR(probe_duration(output, "v:0"), planned, tolerance);
    EXPECT_NEAR(probe_duration(output, "a:0"), planned, tolerance);
    EXPECT_TRUE(fs::is_empty(tmp));
}

INSTANTIATE_TEST_SUITE_P(
    Rates, AvSyncTest,
    testing::Values(SyncCase{"Default25", "25", 25.0, false},
                    SyncCase{"Default2997", "30000/1001", 30000.0 / 1001.0, false},
                    SyncCase{"Default30", "30", 30.0, false}, SyncCase{"Fast25", "25", 25.0, true},
                    SyncCase{"Fast2997", "30000/1001", 30000.0 / 1001.0, true},
                    SyncCase{"Fast30", "30", 30.0, true}),
    [](const testing::TestParamInfo<SyncCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tarnwick::test
