#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/plan/render_plan.h"

namespace tarnwick {

// The sound that playback hands to the sound device: 48 kHz, two channels, 16-bit.
inline constexpr int kPlaybackSampleRate = 48000;
inline constexpr int kPlaybackChannels = 2;

// What playback plays: the cut (the removed stretches skipped exactly as the render skips them)
// or the original input (everything, for comparison).
enum class PlaybackMode { cut, original };

// One stretch of the input that plays without a break: the steps [first, end) of the plan's grid
// (frames, or milliseconds for sound alone). `segment_first` and `segment_end` are the ends of the
// plan segment it lies in: the render fades the sound in over `fade_in` seconds from the
// segment's start and out over `fade_out` seconds before its end, against clicks at the joints
// (not at the ends of the whole cut, and not in the original).
struct PlaybackPiece {
    std::int64_t first = 0;
    std::int64_t end = 0;
    std::int64_t segment_first = 0;
    std::int64_t segment_end = 0;
    double fade_in = 0.0;
    double fade_out = 0.0;
    bool operator==(const PlaybackPiece&) const = default;
};

// The pieces that play one after the other from a position of the input.
struct PlaybackSchedule {
    double rate = 30.0;  // grid steps per second (the plan's)
    bool has_video = true;
    std::vector<PlaybackPiece> pieces;

    // The sound sample (at kPlaybackSampleRate) where grid step `step` begins.
    std::int64_t sample_of(std::int64_t step) const;
    // How many sound samples piece `index` plays: its ends are placed on the sample grid, so the
    // pieces add up to the cut's sound without a sample lost or doubled.
    std::int64_t piece_samples(std::size_t index) const;
};

// What plays from `from_seconds` into the input. In cut mode: from the step under that time, the
// rest of the plan segment that holds it (or, in a removed stretch, the next segment) and every
// segment after it. In original mode: one piece from there to the input's last step. Nothing is
// left to play from the end of the cut or of the input on.
PlaybackSchedule playback_schedule(const RenderPlan& plan, double input_duration, PlaybackMode mode,
                                   double from_seconds);

// Splits the piece that plays across `seconds` into the schedule on the grid step there, so that
// what plays before that point is pieces of its own; returns how many pieces that is (all of them
// when the schedule plays no longer). The schedule plays the same steps and samples as before.
std::size_t split_schedule_at(PlaybackSchedule& schedule, double seconds);

// The sound's gain at `seconds` into the input within `piece` (on a grid of `rate` steps per
// second): 1, except inside the render's joint fades, where it rises (or falls) linearly as the
// render's fades do.
double joint_gain(const PlaybackPiece& piece, double rate, double seconds);

}  // namespace tarnwick
