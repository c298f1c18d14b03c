// The silence detector's lines -> silent periods -> the kept segments and their frame grid.
#include <cmath>

#include "engine/plan/render_plan.h"
#include "engine/plan/silence_planner.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::vector<tarnwick::SilentPeriod> periods =
        tarnwick::parse_silent_periods(fuzz_text(data, size));
    for (const tarnwick::SilentPeriod& period : periods)
        FUZZ_CHECK(std::isfinite(period.start) && std::isfinite(period.end));

    // The periods come from arbitrary text and may lie outside these 100 seconds; the plan must
    // still stay within them.
    constexpr double duration = 100.0;
    const std::vector<tarnwick::KeepSegment> plan = tarnwick::plan_keep_segments(periods, duration);
    for (std::size_t i = 0; i < plan.size(); ++i) {
        FUZZ_CHECK(plan[i].start >= 0.0 && plan[i].end > plan[i].start);
        FUZZ_CHECK(plan[i].end <= duration);
        // Strictly greater: segments 10-20 and 20-30 would fail, because touching ones should have
        // been one.
        if (i > 0)
            FUZZ_CHECK(plan[i].start > plan[i - 1].end);
    }
    tarnwick::plan_report_lines(plan);

    // At this rate 100 seconds are about 2997.003 frames, so the end falls between frames.
    // Snapping must leave no segment empty and keep at least one frame between neighbours.
    const tarnwick::RenderPlan frames = tarnwick::snap_to_frames(plan, 30000.0 / 1001.0);
    for (std::size_t i = 0; i < frames.segments.size(); ++i) {
        FUZZ_CHECK(frames.segments[i].first_frame >= 0);
        FUZZ_CHECK(frames.segments[i].end_frame > frames.segments[i].first_frame);
        if (i > 0)
            FUZZ_CHECK(frames.segments[i].first_frame > frames.segments[i - 1].end_frame);
    }
    return 0;
}
