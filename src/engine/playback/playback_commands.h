#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/playback/playback_schedule.h"

namespace tarnwick {

// The size pictures are decoded at for showing: the input's shape (square pixels assumed) within
// `max_width` x `max_height`, never larger than the input, with even sides; the box itself when
// the input's size is unknown.
struct PictureSize {
    int width = 0;
    int height = 0;
    std::size_t frame_bytes() const { return static_cast<std::size_t>(width) * height * 4; }
    bool operator==(const PictureSize&) const = default;
};
PictureSize picture_size(int input_width, int input_height, int max_width, int max_height);

// The ffmpeg command that writes the pictures of grid steps [first, end) of a video at `rate`
// frames per second to its standard output, as raw BGRA frames of `size`, one per input frame and
// in order: the same frames the render keeps for those steps (input seeking to half a frame before
// the first, then exactly end - first frames, none repeated or dropped).
std::vector<std::string> picture_command(const std::string& ffmpeg, const std::string& input_path,
                                         double rate, std::int64_t first, std::int64_t end,
                                         PictureSize size);

// The ffmpeg command that writes the sound of grid steps [first, end) to its standard output as
// raw 16-bit stereo samples at 48 kHz: from the first step's time, for the steps' length, the
// sound following its time stamps as the render's does.
std::vector<std::string> sound_command(const std::string& ffmpeg, const std::string& input_path,
                                       double rate, std::int64_t first, std::int64_t end);

}  // namespace tarnwick
