#include "cli/flash_click.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "support/test_support.h"

namespace tarnwick::test {

namespace fs = std::filesystem;

namespace {

constexpr int kSampleRate = 48000;

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The number after `key` in `line`, or -1.
double number_after(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(key);
    if (at == std::string::npos)
        return -1.0;
    return std::strtod(line.c_str() + at + key.size(), nullptr);
}

}  // namespace

void make_flash_click(const fs::path& path, const std::string& rate, int seconds) {
    const std::string fr = "(" + rate + ")";
    const std::string d = std::to_string(seconds);
    // The white frame is the one nearest to each multiple of 2 s; the click starts where that
    // frame starts (its index divided by the rate). The sound between the pauses is a steady
    // 315 Hz tone: no multiple of 10 Hz, so not a mains harmonic that the automatic level would
    // rightly take for hum when it sounds from the first sample.
    make_media(path, "-f lavfi -i \"color=c=black:s=160x120:r=" + rate + ":d=" + d +
                         ",drawbox=c=white:t=fill:enable='lt(mod(t+0.5/" + fr + ",2),1/" + fr +
                         ")'\" -f lavfi -i \"aevalsrc=exprs='st(0,round(2*floor(t/2+0.5)*" + fr +
                         ")/" + fr +
                         ");if(between(t,ld(0),ld(0)+0.002),0.9*cos(2*PI*1000*(t-ld(0))),"
                         "0.1*sin(2*PI*315*t)*not(between(mod(t,2),0.6,1.4)*lt(mod(floor(t/2),3),"
                         "2)))':s=48000:d=" +
                         d +
                         "\" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 128k "
                         "-shortest");
}

std::vector<DecodedFrame> decoded_frames(const fs::path& path) {
    // showinfo prints each frame's time and the mean of each plane.
    const std::string text =
        capture(quoted(real_ffmpeg()) + " -nostdin -hide_banner -i " + quoted(path.string()) +
                " -map 0:v:0 -vf showinfo -f null - 2>&1");
    std::vector<DecodedFrame> frames;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("Parsed_showinfo") == std::string::npos ||
            line.find(" pts_time:") == std::string::npos) {
            continue;
        }
        const double time = number_after(line, " pts_time:");
        const double mean = number_after(line, " mean:[");
        frames.push_back({time, static_cast<int>(mean)});
    }
    return frames;
}

std::vector<double> flash_times(const std::vector<DecodedFrame>& frames) {
    std::vector<double> times;
    for (const DecodedFrame& frame : frames) {
        if (frame.brightness > 128)
            times.push_back(frame.time);
    }
    return times;
}

std::vector<double> click_times(const fs::path& path, bool honour_timestamps) {
    const std::string filter =
        honour_timestamps ? " -af aresample=async=1:min_hard_comp=0:first_pts=0" : "";
    const std::string raw =
        capture(quoted(real_ffmpeg()) + " -nostdin -v error -i " + quoted(path.string()) +
                " -map 0:a:0" + filter + " -ac 1 -ar 48000 -f s16le -");
    std::vector<double> times;
    double last_loud = -1.0;
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
        std::int16_t sample;
        std::memcpy(&sample, raw.data() + i, sizeof sample);
        // The tone stays at 0.1 of full scale; a click reaches 0.9.
        if (std::abs(static_cast<int>(sample)) < 0.45 * 32768)
            continue;
        const double time = static_cast<double>(i / 2) / kSampleRate;
        if (last_loud < 0.0 || time - last_loud > 0.1)
            times.push_back(time);
        last_loud = time;
    }
    return times;
}

}  // namespace tarnwick::test
