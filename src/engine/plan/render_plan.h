#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/probe/frame_rate.h"
#include "engine/types.h"

namespace tarnwick {

// Segments this short are not rendered at all (the per-clip path skips them too).
inline constexpr double kShortestRenderedSegment = 0.05;

// The grid that a plan for a file without video is cut on: whole milliseconds. Sound can be cut
// anywhere; the grid only keeps such plans in the same whole-number form as the others.
inline constexpr double kSoundOnlyGridRate = 1000.0;

// One kept stretch on the video's frame grid: frames [first_frame, end_frame).
struct FrameSegment {
    std::int64_t first_frame = 0;
    std::int64_t end_frame = 0;
    bool operator==(const FrameSegment&) const = default;
};

// The kept segments snapped to the frame grid of a video with `fps` frames per second. Video and
// audio are cut at the same instants (frame / fps), so each segment lasts a whole number of frames
// in both streams and the output's video and audio lengths agree. A plan for a file without video
// (`has_video` false) lies on the millisecond grid (kSoundOnlyGridRate) and cuts only the sound.
struct RenderPlan {
    double fps = 30.0;
    // The exact fraction behind fps (30000/1001 rather than 29.97002997...), for formats that
    // state the rate; snap_to_frames derives it from fps, the planner sets the container's own.
    FrameRate frame_rate{30, 1};
    bool has_video = true;
    std::vector<FrameSegment> segments;

    double time_of(std::int64_t frame) const { return static_cast<double>(frame) / fps; }
    double frame_duration() const { return 1.0 / fps; }
    std::int64_t total_frames() const;
    // The output length this plan predicts: total frames / fps.
    double duration() const;
};

// The rate to snap to: `fps` when it is a usable frame rate, else 30.
double grid_rate(double fps);

// One segment's ends moved to the nearest boundaries of a grid of `rate` steps per second (a
// start below 0 counts as 0). Nothing when no whole step is left, or when the times lie beyond
// what the grid can count.
std::optional<FrameSegment> snap_segment(const KeepSegment& segment, double rate);

// Snaps each segment's ends to the nearest frame boundary. Segments of 0.05 s or less are left
// out (as the per-clip path leaves them out), so are segments that snap to nothing; segments
// that touch or overlap after snapping are merged. A non-positive or non-finite rate counts as 30.
RenderPlan snap_to_frames(const std::vector<KeepSegment>& segments, double fps);

// The same on the millisecond grid, for a file that has sound but no video.
RenderPlan snap_sound_only(const std::vector<KeepSegment>& segments);

// How much shorter than its stated length a file's sound may decode and still count as whole:
// codecs add delay and padding (an MP3 states some tens of milliseconds more than it holds).
inline constexpr double kDecodingSlack = 0.5;

// The length to plan a file without video with: the length its sound decoded to when that falls
// short of the stated one by no more than kDecodingSlack (a cut that reaches the end then ends
// where the sound does), else the stated length.
double sound_only_length(double stated, std::optional<double> decoded);

// The plain length of a plan before snapping: the sum of the segments longer than 0.05 s.
double rendered_length(const std::vector<KeepSegment>& segments);

}  // namespace tarnwick
