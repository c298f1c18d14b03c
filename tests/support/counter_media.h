#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::test {

// A 160x120 video at `rate` (as ffmpeg takes it: "30", "30000/1001") whose every frame shows its
// own number as 16 bars (bit 0 on the left, light for 1), so that the frame a decoder shows can be
// told after any lossy encode; with the sound of `sound` (an aevalsrc expression of t, mono,
// 48 kHz), H.264 and AAC. Needs the real ffmpeg.
void make_counter_video(const std::filesystem::path& path, const std::string& rate, double seconds,
                        const std::string& sound);

// The number a counter frame shows, read from its pixels (`bytes_per_pixel` 4 for BGRA, 1 for
// gray), or -1 when the picture is too small to hold the bars.
int counter_value(const unsigned char* pixels, int width, int height, int bytes_per_pixel);

// The number each frame of a file's first video stream shows, in order.
std::vector<int> shown_frames(const std::filesystem::path& path);

// A sound for make_counter_video: a tone (300 Hz at a fifth of full scale) that pauses from 1.2 to
// 2.2 s and from 3.0 to 3.8 s, with a 2 ms click (0.9 of full scale) at each of `clicks` seconds,
// so that where a piece of sound lands after a cut can be told to the sample.
std::string tone_with_clicks(const std::vector<double>& clicks);

// Interleaved 16-bit stereo samples as mono (-1 to 1).
std::vector<float> mono_of(const std::vector<std::int16_t>& stereo);

// The sound of a file's first audio stream, decoded to 48 kHz mono.
std::vector<float> decoded_sound(const std::filesystem::path& path);

// Where clicks start in 48 kHz mono sound, in seconds: the first sample above half of full scale
// after at least 20 ms below it.
std::vector<double> click_starts(const std::vector<float>& samples);

}  // namespace tarnwick::test
