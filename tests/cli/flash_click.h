#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::test {

// An input to measure sound against picture with: black frames with one white frame every 2 s,
// and at the start of each white frame a 2 ms click (amplitude 0.9) over a quiet tone (0.1) that
// pauses from 0.6 to 1.4 s into two of every three 2 s cycles, so that a cut has joints between
// the flashes. `rate` is an ffmpeg frame rate ("25", "30000/1001"); 160x120, AAC at 48 kHz.
void make_flash_click(const std::filesystem::path& path, const std::string& rate, int seconds);

// The frames of a file's first video stream as it decodes them: presentation time and mean
// brightness (0-255).
struct DecodedFrame {
    double time = 0.0;
    int brightness = 0;
};
std::vector<DecodedFrame> decoded_frames(const std::filesystem::path& path);

// The times of the white frames.
std::vector<double> flash_times(const std::vector<DecodedFrame>& frames);

// The times at which clicks start in a file's first audio stream, decoded to 48 kHz. Back to back
// (`honour_timestamps` false) counts the decoded samples one after another, as players that
// follow the sound's own clock do; otherwise gaps and overlaps in the sound's time stamps are
// filled or dropped first (aresample=async=1:min_hard_comp=0, from time 0).
std::vector<double> click_times(const std::filesystem::path& path, bool honour_timestamps);

}  // namespace tarnwick::test
