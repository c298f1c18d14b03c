/*
 * Works out which grid steps play and how they map to sound samples. playback_schedule lists the
 * pieces from the playhead on, split_schedule_at may cut one in two, and joint_gain gives the fade
 * at a moment of a piece. Lengths come from differences of rounded positions, so cutting a piece
 * changes neither the total nor the fades.
 */
#include "engine/playback/playback_schedule.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/render/filter_script.h"

namespace tarnwick {

std::int64_t PlaybackSchedule::sample_of(std::int64_t step) const {
    // Rounds each step's own position instead of adding up rounded lengths, so errors do not grow.
    // At 29.97 steps per second steps 1 and 2 begin at 1602 and 3203: the first step has 1602
    // samples, the second 1601.
    return std::llround(static_cast<double>(step) / rate * kPlaybackSampleRate);
}

std::int64_t PlaybackSchedule::piece_samples(std::size_t index) const {
    const PlaybackPiece& piece = pieces[index];
    return sample_of(piece.end) - sample_of(piece.first);
}

PlaybackSchedule playback_schedule(const RenderPlan& plan, double input_duration, PlaybackMode mode,
                                   double from_seconds) {
    PlaybackSchedule schedule;
    schedule.rate = plan.fps;
    schedule.has_video = plan.has_video;
    // The step under the playhead; a hair of tolerance so that a time printed from a step's
    // start reads back as that step.
    const auto from =
        static_cast<std::int64_t>(std::floor(std::max(0.0, from_seconds) * plan.fps + 1e-6));

    if (mode == PlaybackMode::original) {
        // A step begun counts whole: 2.01 seconds at 30 steps per second is 60.3, so 61 steps.
        const auto last = static_cast<std::int64_t>(std::ceil(input_duration * plan.fps - 1e-6));
        if (from < last)
            schedule.pieces.push_back({from, last, from, last, 0.0, 0.0});
        return schedule;
    }

    const std::size_t count = plan.segments.size();
    for (std::size_t i = 0; i < count; ++i) {
        const FrameSegment& segment = plan.segments[i];
        if (segment.end_frame <= from)
            continue;
        // As the render's filter graph fades each joint.
        const double length = plan.time_of(segment.end_frame - segment.first_frame);
        // At a quarter of the segment each, two fades cover at most half of it. The length is the
        // whole segment's, so starting in its middle leaves the fades where they were.
        const double fade = std::min(kJointFadeSeconds, length / 4.0);
        PlaybackPiece piece{std::max(from, segment.first_frame),
                            segment.end_frame,
                            segment.first_frame,
                            segment.end_frame,
                            i > 0 ? fade : 0.0,
                            i + 1 < count ? fade : 0.0};
        schedule.pieces.push_back(piece);
    }
    return schedule;
}

std::size_t split_schedule_at(PlaybackSchedule& schedule, double seconds) {
    auto left = static_cast<std::int64_t>(std::ceil(seconds * schedule.rate - 1e-9));
    for (std::size_t i = 0; i < schedule.pieces.size(); ++i) {
        const PlaybackPiece piece = schedule.pieces[i];
        const std::int64_t length = piece.end - piece.first;
        if (length < left) {
            left -= length;
            continue;
        }
        // `rest` keeps the segment ends and fades of the piece it came from. For 30 steps over
        // pieces of 20 and 50, the second is cut after 10 and the result is 2.
        if (length > left && left > 0) {
            PlaybackPiece rest = piece;
            rest.first = piece.first + left;
            schedule.pieces[i].end = rest.first;
            schedule.pieces.insert(schedule.pieces.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                   rest);
        }
        return left > 0 ? i + 1 : i;
    }
    return schedule.pieces.size();
}

double joint_gain(const PlaybackPiece& piece, double rate, double seconds) {
    const double into = seconds - static_cast<double>(piece.segment_first) / rate;
    const double before_end = static_cast<double>(piece.segment_end) / rate - seconds;
    double gain = 1.0;
    // The test for a positive fade also keeps the division from meeting zero. A quarter of the way
    // into a fade the gain is 0.25.
    if (piece.fade_in > 0.0 && into < piece.fade_in)
        gain = std::min(gain, std::max(0.0, into / piece.fade_in));
    if (piece.fade_out > 0.0 && before_end < piece.fade_out)
        gain = std::min(gain, std::max(0.0, before_end / piece.fade_out));
    return gain;
}

}  // namespace tarnwick
