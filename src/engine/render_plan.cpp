/*
 * Turns kept time ranges into whole-frame ranges and measures their length before and after
 * snapping.
 */
#include "engine/render_plan.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

std::int64_t RenderPlan::total_frames() const {
    std::int64_t frames = 0;
    for (const FrameSegment& segment : segments)
        frames += segment.end_frame - segment.first_frame;
    return frames;
}

double RenderPlan::duration() const {
    return time_of(total_frames());
}

RenderPlan snap_to_frames(const std::vector<KeepSegment>& segments, double fps) {
    RenderPlan plan;
    plan.fps = std::isfinite(fps) && fps > 0.0 ? fps : 30.0;
    plan.frame_rate = frame_rate_of(plan.fps);
    for (const KeepSegment& segment : segments) {
        if (segment.end - segment.start <= kShortestRenderedSegment)
            continue;
        // At 30 fps, 1.01 s to 2.02 s gives 30.3 and 60.6, which round to frames [30, 61).
        std::int64_t first = std::llround(std::max(0.0, segment.start) * plan.fps);
        std::int64_t end = std::llround(segment.end * plan.fps);
        if (end <= first)
            continue;
        // Only the last entry is compared, so the segments must arrive ordered by start. Ends are
        // exclusive, hence equality means touching: [0, 30) and [30, 45) become [0, 45). The max
        // keeps an earlier end that reaches further.
        if (!plan.segments.empty() && first <= plan.segments.back().end_frame) {
            plan.segments.back().end_frame = std::max(plan.segments.back().end_frame, end);
            continue;
        }
        plan.segments.push_back({first, end});
    }
    return plan;
}

double rendered_length(const std::vector<KeepSegment>& segments) {
    double total = 0.0;
    for (const KeepSegment& segment : segments) {
        double length = segment.end - segment.start;
        if (length > kShortestRenderedSegment)
            total += length;
    }
    return total;
}

}  // namespace tarnwick
