#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/probe/frame_rate.h"

namespace tarnwick {

// How an editor counts a rate in hours:minutes:seconds:frames.
struct TimecodeRate {
    int nominal = 0;          // frames per timecode second: 30 for 29.97 fps
    bool ntsc = false;        // the real rate is nominal * 1000/1001
    bool drop_frame = false;  // 29.97 and 59.94 fps: the labels skip ahead each minute (below)
};

// The timecode counting of a whole rate (25/1) or of a broadcast rate N*1000/1001 with N whole;
// drop-frame for 30000/1001 and 60000/1001. Nothing for any other rate.
std::optional<TimecodeRate> timecode_rate(FrameRate rate);

// A frame number as timecode, "hh:mm:ss:ff", wrapping at 24 hours. Drop-frame timecode writes
// ';' before the frames and leaves out the labels 00 and 01 (00 to 03 at 59.94 fps) at the start
// of every minute except each tenth, so that it keeps step with the clock: frame 1800 at
// 29.97 fps is 00:01:00;02, frame 17982 is 00:10:00;00.
std::string timecode_text(std::int64_t frame, const TimecodeRate& rate);

// The frame a timecode names: the inverse of timecode_text. A drop-frame counting reads the
// labels as drop-frame whichever of ':', ';' or '.' stands before the frames. Nothing for text
// that is not "hh:mm:ss?ff" within the counting, or that names a label drop-frame skips.
std::optional<std::int64_t> timecode_frame(std::string_view text, const TimecodeRate& rate);

// A span of frames as the exact rational seconds that XML timelines write: frames * den / num,
// "0s" for none, whole seconds without a fraction ("2s"), else unreduced over the rate's
// numerator ("66066/30000s" for 66 frames at 30000/1001).
std::string rational_seconds(std::int64_t frames, FrameRate rate);

}  // namespace tarnwick
