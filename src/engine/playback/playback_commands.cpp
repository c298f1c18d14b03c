#include "engine/playback/playback_commands.h"

#include <algorithm>
#include <cmath>

#include "engine/media_path_argument.h"
#include "engine/number_text.h"

namespace tarnwick {

namespace {

int even(double value) {
    return std::max(2, static_cast<int>(std::lround(value / 2.0)) * 2);
}

}  // namespace

PictureSize picture_size(int input_width, int input_height, int max_width, int max_height) {
    if (input_width <= 0 || input_height <= 0)
        return {even(max_width), even(max_height)};
    const double scale = std::min({1.0, static_cast<double>(max_width) / input_width,
                                   static_cast<double>(max_height) / input_height});
    return {even(input_width * scale), even(input_height * scale)};
}

std::vector<std::string> picture_command(const std::string& ffmpeg, const std::string& input_path,
                                         double rate, std::int64_t first, std::int64_t end,
                                         PictureSize size) {
    std::vector<std::string> cmd = {ffmpeg, "-nostdin", "-v", "error"};
    // Frame n shows from n / rate on: seeking to half a frame before the first keeps it and
    // nothing earlier, whatever the rounding of the time stamps.
    if (first > 0) {
        cmd.push_back("-ss");
        cmd.push_back(command_time((static_cast<double>(first) - 0.5) / rate));
    }
    const std::vector<std::string> rest = {
        "-i", media_path_argument(input_path), "-map", "0:v:0", "-an", "-sn", "-dn", "-frames:v",
        std::to_string(end - first), "-vf",
        "scale=" + std::to_string(size.width) + ":" + std::to_string(size.height) +
            ":flags=bilinear,format=bgra",
        // Every decoded frame once, as it comes: a constant-rate output would repeat or drop
        // frames to fill gaps in the time stamps.
        "-vsync", "passthrough", "-f", "rawvideo", "pipe:1"};
    cmd.insert(cmd.end(), rest.begin(), rest.end());
    return cmd;
}

std::vector<std::string> sound_command(const std::string& ffmpeg, const std::string& input_path,
                                       double rate, std::int64_t first, std::int64_t end) {
    std::vector<std::string> cmd = {ffmpeg, "-nostdin", "-v", "error"};
    if (first > 0) {
        cmd.push_back("-ss");
        cmd.push_back(command_time(static_cast<double>(first) / rate));
    }
    const std::vector<std::string> rest = {
        "-i", media_path_argument(input_path), "-map", "0:a:0", "-vn", "-sn", "-dn", "-t",
        command_time(static_cast<double>(end - first) / rate),
        // As the render reads the sound: following its time stamps from the start, a late start
        // or a gap filled with silence.
        "-af",
        "aresample=" + std::to_string(kPlaybackSampleRate) +
            ":async=1:min_hard_comp=0:first_pts=0,aformat=sample_fmts=s16:channel_layouts=stereo",
        "-f", "s16le", "pipe:1"};
    cmd.insert(cmd.end(), rest.begin(), rest.end());
    return cmd;
}

}  // namespace tarnwick
