#pragma once

#include <cstdint>
#include <vector>

#include "engine/frame_rate.h"
#include "engine/types.h"

namespace tarnwick {

// Segments this short are not rendered at all (the per-clip path skips them too).
inline constexpr double kShortestRenderedSegment = 0.05;

// One kept stretch on the video's frame grid: frames [first_frame, end_frame).
struct FrameSegment {
    std::int64_t first_frame = 0;
    std::int64_t end_frame = 0;
    bool operator==(const FrameSegment&) const = default;
};

// The kept segments snapped to the frame grid of a video with `fps` frames per second. Video and
// audio are cut at the same instants (frame / fps), so each segment lasts a whole number of frames
// in both streams and the output's video and audio lengths agree.
struct RenderPlan {
    double fps = 30.0;
    // The exact fraction behind fps (30000/1001 rather than 29.97002997...), for formats that
    // state the rate; snap_to_frames derives it from fps, the planner sets the container's own.
    FrameRate frame_rate{30, 1};
    std::vector<FrameSegment> segments;

    double time_of(std::int64_t frame) const { return static_cast<double>(frame) / fps; }
    double frame_duration() const { return 1.0 / fps; }
    std::int64_t total_frames() const;
    // The output length this plan predicts: total frames / fps.
    double duration() const;
};

// Snaps each segment's ends to the nearest frame boundary. Segments of 0.05 s or less are left
// out (as the per-clip path leaves them out), so are segments that snap to nothing; segments
// that touch or overlap after snapping are merged. A non-positive or non-finite rate counts as 30.
RenderPlan snap_to_frames(const std::vector<KeepSegment>& segments, double fps);

// The plain length of a plan before snapping: the sum of the segments longer than 0.05 s.
double rendered_length(const std::vector<KeepSegment>& segments);

}  // namespace tarnwick
