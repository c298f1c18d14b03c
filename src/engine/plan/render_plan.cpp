/*
 * Turns kept stretches in seconds into whole steps of a grid, video frames or milliseconds, and
 * works out the lengths that result. Both public snapping functions go through snap_all, which
 * filters, rounds and merges in one pass and relies on the segments arriving in order, since it
 * compares each one only with the last it stored.
 */
#include "engine/plan/render_plan.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

// Grid positions beyond this are not counted exactly in a double (2^53).
constexpr double kLargestStep = 9007199254740992.0;

RenderPlan snap_all(const std::vector<KeepSegment>& segments, double rate, bool has_video) {
    RenderPlan plan;
    plan.fps = rate;
    plan.frame_rate = frame_rate_of(rate);
    plan.has_video = has_video;
    for (const KeepSegment& segment : segments) {
        // The test is on seconds, before rounding: 0.04 s at 30 fps would round to one frame but
        // is still dropped.
        if (segment.end - segment.start <= kShortestRenderedSegment)
            continue;
        const std::optional<FrameSegment> snapped = snap_segment(segment, plan.fps);
        if (!snapped)
            continue;
        // Rounding can close a small gap: at 30 fps, 0-1.01 and 1.015-2 become frames 0-30 and
        // 30-60, stored as one segment 0-60.
        if (!plan.segments.empty() && snapped->first_frame <= plan.segments.back().end_frame) {
            plan.segments.back().end_frame =
                std::max(plan.segments.back().end_frame, snapped->end_frame);
            continue;
        }
        plan.segments.push_back(*snapped);
    }
    return plan;
}

}  // namespace

std::int64_t RenderPlan::total_frames() const {
    std::int64_t frames = 0;
    for (const FrameSegment& segment : segments)
        frames += segment.end_frame - segment.first_frame;
    return frames;
}

double RenderPlan::duration() const {
    return time_of(total_frames());
}

double grid_rate(double fps) {
    return std::isfinite(fps) && fps > 0.0 ? fps : 30.0;
}

std::optional<FrameSegment> snap_segment(const KeepSegment& segment, double rate) {
    const double first = std::round(std::max(0.0, segment.start) * rate);
    const double end = std::round(segment.end * rate);
    // Also false for NaN.
    if (!(end > first && first >= 0.0 && end <= kLargestStep))
        return std::nullopt;
    // The range check above must come first, as converting a double too large for the integer type
    // is undefined.
    return FrameSegment{static_cast<std::int64_t>(first), static_cast<std::int64_t>(end)};
}

RenderPlan snap_to_frames(const std::vector<KeepSegment>& segments, double fps) {
    return snap_all(segments, grid_rate(fps), true);
}

RenderPlan snap_sound_only(const std::vector<KeepSegment>& segments) {
    return snap_all(segments, kSoundOnlyGridRate, false);
}

double sound_only_length(double stated, std::optional<double> decoded) {
    // For a stated 10 s, a decoded 9.97 is used, while 9.4 falls too far short and leaves 10.
    if (decoded && *decoded < stated && stated - *decoded <= kDecodingSlack)
        return *decoded;
    return stated;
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
