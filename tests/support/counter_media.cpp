/*
 * Makes test clips whose picture and sound can be measured again after a lossy encode, and does
 * the measuring. The picture carries the frame number as 16 light or dark bars; shown_frames
 * shrinks each decoded frame to 16 gray pixels, which counter_value turns back into the number.
 * The sound marks moments with short loud clicks, which click_starts finds in the samples from
 * decoded_sound.
 */
#include "support/counter_media.h"

#include <algorithm>
#include <cmath>

#include "support/test_support.h"

namespace tarnwick::test {

namespace fs = std::filesystem;

void make_counter_video(const fs::path& path, const std::string& rate, double seconds,
                        const std::string& sound) {
    const std::string length = std::to_string(seconds);
    // Bar floor(X*16/W) shows that bit of frame number N, with luma 235 for 1 and 16 for 0. Frame
    // 5 is binary 101, so bars 0 and 2 are light: columns 0-9 and 20-29 of 160.
    make_media(path, "-f lavfi -i \"color=black:size=160x120:rate=" + rate + ":duration=" + length +
                         ",format=yuv420p,geq=lum='if(mod(floor(N/pow(2\\,floor(X*16/W)))\\,"
                         "2)\\,235\\,16)':cb=128:cr=128\" "
                         "-f lavfi -i \"aevalsrc=exprs='" +
                         sound + "':sample_rate=48000:duration=" + length +
                         "\" "
                         "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
}

int counter_value(const unsigned char* pixels, int width, int height, int bytes_per_pixel) {
    if (width < 16 || height < 1)
        return -1;
    const unsigned char* row =
        pixels + static_cast<std::size_t>(height / 2) * width * bytes_per_pixel;
    int number = 0;
    // Width 160 reads columns 5, 15 and so on to 155; width 16 reads columns 0 to 15, one per bar,
    // as shown_frames needs.
    for (int bit = 0; bit < 16; ++bit) {
        // The middle of the bar; for BGRA the green channel stands for the light.
        const int x = (2 * bit + 1) * width / 32;
        const unsigned char light = row[x * bytes_per_pixel + (bytes_per_pixel == 4 ? 1 : 0)];
        if (light > 128)
            number |= 1 << bit;
    }
    return number;
}

std::vector<int> shown_frames(const fs::path& path) {
    const std::string raw = capture(
        shell_quoted(real_ffmpeg()) + " -nostdin -v error -i " + shell_quoted(path.string()) +
        " -map 0:v:0 -vf scale=16:1:flags=area,format=gray -f rawvideo - 2>/dev/null");
    std::vector<int> frames;
    // A cut-off last frame of fewer than 16 bytes is dropped.
    for (std::size_t at = 0; at + 16 <= raw.size(); at += 16)
        frames.push_back(
            counter_value(reinterpret_cast<const unsigned char*>(raw.data()) + at, 16, 1, 1));
    return frames;
}

std::string tone_with_clicks(const std::vector<double>& clicks) {
    std::string at;
    for (double click : clicks) {
        at += (at.empty() ? "" : "+") + std::string("between(t,") + std::to_string(click) + "," +
              std::to_string(click + 0.002) + ")";
    }
    return "0.2*sin(2*PI*300*t)*(lt(t,1.2)+gte(t,2.2)*lt(t,3)+gte(t,3.8))" +
           (at.empty() ? std::string() : "+0.9*(" + at + ")");
}

std::vector<float> mono_of(const std::vector<std::int16_t>& stereo) {
    std::vector<float> out(stereo.size() / 2);
    // Dividing by 65536 averages the two channels and scales to full range at once: 16384 and
    // 16384 give 0.5.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = (stereo[2 * i] + stereo[2 * i + 1]) / 65536.0f;
    return out;
}

std::vector<float> decoded_sound(const fs::path& path) {
    const std::string raw =
        capture(shell_quoted(real_ffmpeg()) + " -nostdin -v error -i " +
                shell_quoted(path.string()) + " -map 0:a:0 -ac 2 -ar 48000 -f s16le - 2>/dev/null");
    std::vector<std::int16_t> stereo(raw.size() / 2);
    std::copy_n(raw.data(), stereo.size() * 2, reinterpret_cast<char*>(stereo.data()));
    return mono_of(stereo);
}

std::vector<double> click_starts(const std::vector<float>& samples) {
    std::vector<double> times;
    // Starts as if after a second of quiet, so that a click on the very first sample counts.
    std::size_t quiet = 48000;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > 0.45f) {
            if (quiet >= 960)
                times.push_back(i / 48000.0);
            // Later loud samples of the same click find `quiet` below 960 (20 ms) and add no
            // second start.
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return times;
}

}  // namespace tarnwick::test
