#include "engine/media_info_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

std::string describe(const VideoInfo& info) {
    return "duration=" + std::to_string(info.duration) +
           " audio=" + (info.has_audio ? "yes" : "no") + " size=" + std::to_string(info.width) +
           "x" + std::to_string(info.height) + " fps=" + std::to_string(info.fps);
}

VideoInfo info(double duration, bool audio, int width, int height, double fps) {
    return VideoInfo{duration, audio, width, height, fps};
}

// Trimmed from `ffprobe -v quiet -print_format json -show_format -show_streams` on a test clip.
constexpr const char* kProbeOutput = R"({
    "streams": [
        {
            "index": 0,
            "codec_name": "h264",
            "codec_type": "video",
            "width": 160,
            "height": 120,
            "r_frame_rate": "25/1",
            "avg_frame_rate": "25/1",
            "duration": "4.000000"
        },
        {
            "index": 1,
            "codec_name": "aac",
            "codec_type": "audio",
            "sample_rate": "44100",
            "r_frame_rate": "0/0"
        }
    ],
    "format": {
        "filename": "clip.mp4",
        "nb_streams": 2,
        "duration": "4.011000",
        "size": "67890"
    }
}
)";

TEST(ParseFfprobeJsonTest, ReadsFormatAndStreams) {
    struct Case {
        const char* name;
        std::string json;
        VideoInfo expected;
    };
    const Case cases[] = {
        {"real output with the separator line break", std::string(kProbeOutput) + "\n",
         info(4.011, true, 160, 120, 25.0)},
        {"defaults for an empty object", "{}", info(0, false, 0, 0, 30.0)},
        {"format without duration, no fallback needed",
         R"({"format": {"size": "1"}, "streams": [{"codec_type": "audio"}]})",
         info(0, true, 0, 0, 30.0)},
        {"duration as a JSON number", R"({"format": {"duration": 12.5}})",
         info(12.5, false, 0, 0, 30.0)},
        {"0/0 gives 30", R"({"streams": [{"codec_type": "video", "r_frame_rate": "0/0"}]})",
         info(0, false, 0, 0, 30.0)},
        {"unreadable parts give 30",
         R"({"streams": [{"codec_type": "video", "r_frame_rate": "x/1"}]})",
         info(0, false, 0, 0, 30.0)},
        {"30000/1001", R"({"streams": [{"codec_type": "video", "r_frame_rate": "30000/1001"}]})",
         info(0, false, 0, 0, 30000.0 / 1001.0)},
        {"missing r_frame_rate gives 30",
         R"({"streams": [{"codec_type": "video", "r_frame_rate": "25/1"},
                         {"codec_type": "video", "width": 64, "height": 48}]})",
         info(0, false, 64, 48, 30.0)},
        {"a rate without / keeps the previous value",
         R"({"streams": [{"codec_type": "video", "r_frame_rate": "24/1"},
                         {"codec_type": "video", "r_frame_rate": "25"}]})",
         info(0, false, 0, 0, 24.0)},
        {"the last of two video streams wins",
         R"({"streams": [{"codec_type": "video", "width": 640, "height": 480, "r_frame_rate": "50/1"},
                         {"codec_type": "audio"},
                         {"codec_type": "video", "width": 160, "height": 120, "r_frame_rate": "25/1"}]})",
         info(0, true, 160, 120, 25.0)},
        {"other stream kinds are passed over",
         R"({"streams": [{"codec_type": "subtitle", "width": 9}, {"codec_type": "data"}, {}]})",
         info(0, false, 0, 0, 30.0)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(parse_ffprobe_json(c.json)), describe(c.expected)) << c.name;
    }
}

TEST(ParseFfprobeJsonTest, TextThatIsNotOneJsonDocumentIsInvalid) {
    const std::string cases[] = {
        std::string(kProbeOutput) + "\n[mov,mp4 @ 0x55] stream 1, offset 0x30: partial file\n",
        "",
        "\n",
        "clip.mp4: Invalid data found when processing input",
        "{\"format\": {",
    };
    for (const auto& text : cases) {
        EXPECT_THROW(parse_ffprobe_json(text), InvalidProbeJson) << text;
    }
}

TEST(ParseFfprobeJsonTest, UnexpectedDescriptionsAreErrors) {
    const char* cases[] = {
        R"({"format": {"duration": "N/A"}})",
        R"({"format": {"duration": "abc"}})",
        R"({"format": {"duration": null}})",
        R"({"streams": [{"codec_type": "video", "r_frame_rate": "1/2/3"}]})",
        R"({"streams": [{"codec_type": "video", "r_frame_rate": 25}]})",
        R"({"streams": [{"codec_type": "video", "width": "wide"}]})",
        R"({"streams": {"codec_type": "video"}})",
        R"({"streams": ["video"]})",
        R"({"format": "mp4"})",
        R"([1, 2])",
        R"(42)",
    };
    for (const char* text : cases) {
        EXPECT_THROW(parse_ffprobe_json(text), BadProbeDescription) << text;
    }
}

// Trimmed from `ffmpeg -i clip.mp4 -f null -` on a test clip (Debian's ffmpeg 5.1).
constexpr const char* kFfmpegOutput =
    "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
    "  built with gcc 12 (Debian 12.2.0-14+deb12u1)\n"
    "  configuration: --prefix=/usr --extra-version=0+deb12u1 --toolchain=hardened "
    "--libdir=/usr/lib/x86_64-linux-gnu --incdir=/usr/include/x86_64-linux-gnu --arch=amd64 "
    "--enable-gpl --enable-libx264 --enable-libx265 --enable-shared\n"
    "  libavutil      57. 28.100 / 57. 28.100\n"
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mp4':\n"
    "  Metadata:\n"
    "    major_brand     : isom\n"
    "    encoder         : Lavf59.27.100\n"
    "  Duration: 00:00:04.00, start: 0.000000, bitrate: 361 kb/s\n"
    "  Stream #0:0[0x1](und): Video: h264 (Constrained Baseline) (avc1 / 0x31637661), "
    "yuv420p(progressive), 160x120 [SAR 1:1 DAR 4:3], 283 kb/s, 25 fps, 25 tbr, 12800 tbn "
    "(default)\n"
    "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, "
    "69 kb/s (default)\n"
    "Stream mapping:\n"
    "  Stream #0:0 -> #0:0 (h264 (native) -> wrapped_avframe (native))\n"
    "  Stream #0:1 -> #0:1 (aac (native) -> pcm_s16le (native))\n"
    "Press [q] to stop, [?] for help\n"
    "frame=  100 fps=0.0 q=-0.0 Lsize=N/A time=00:00:04.00 bitrate=N/A speed= 200x\n";

TEST(ParseFfmpegDiagnosticsTest, ReadsTheFirstMatches) {
    struct Case {
        const char* name;
        std::string text;
        VideoInfo expected;
    };
    const Case cases[] = {
        // The first "{digits}x{digits}" is the stream id "0x1", wherever it stands.
        {"canned ffmpeg output", kFfmpegOutput, info(4.0, true, 0, 1, 25.0)},
        {"hours, minutes and seconds", "  Duration: 00:01:05.25, start: 0.0",
         info(65.25, false, 0, 0, 30)},
        {"long durations", "Duration: 02:30:00.50,", info(9000.5, false, 0, 0, 30)},
        {"Duration N/A leaves 0, a later match counts",
         "Duration: N/A, bitrate: N/A\nDuration: 00:00:01.50\n", info(1.5, false, 0, 0, 30)},
        {"seconds need a fraction", "Duration: 00:00:05, x", info(0, false, 0, 0, 30)},
        {"Audio: anywhere", "Metadata: comment: Audio: none\n", info(0, true, 0, 0, 30)},
        {"frame size", "Video: rawvideo, yuv420p, 320x240 [SAR 1:1]", info(0, false, 320, 240, 30)},
        {"fractional fps", "Video: h264, 29.97 fps, 29.97 tbr", info(0, false, 0, 0, 29.97)},
        {"fps needs the blank", "fps=25 30fps 12 fps", info(0, false, 0, 0, 12)},
        {"fps with a dotted prefix", "1.2.3 fps", info(0, false, 0, 0, 2.3)},
        {"fps without integer part", "at .5 fps", info(0, false, 0, 0, 5)},
        {"nothing to read", "clip.mp4: No such file or directory\n", info(0, false, 0, 0, 30)},
        {"a tool that did not start", "Error: ffmpeg: No such file or directory",
         info(0, false, 0, 0, 30)},
        {"empty", "", info(0, false, 0, 0, 30)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(parse_ffmpeg_diagnostics(c.text)), describe(c.expected)) << c.name;
    }
}

TEST(ParseFfmpegDiagnosticsTest, LargeTextIsReadWithoutTrouble) {
    // A long decode prints megabytes of progress lines after the stream description.
    std::string text;
    text.reserve(21u << 20);
    // Near-misses of every pattern, many times over, before the first real match.
    for (int i = 0; i < 100000; ++i)
        text += "Duration: 1:2: 9x fps x9 1 fp audio ";
    text +=
        "\n  Duration: 01:00:00.00, start: 0\n  Stream #0:0: Video: h264, 1920x1080, 59.94 fps\n";
    const std::string progress =
        "frame=12345 fps=250 q=-0.0 size=N/A time=01:02:03.04 bitrate=N/A speed=10x    \n";
    while (text.size() < (20u << 20))
        text += progress;
    text += "  Stream #0:1: Audio: aac\n";

    const VideoInfo parsed = parse_ffmpeg_diagnostics(text);
    EXPECT_EQ(describe(parsed), describe(info(3600, true, 1920, 1080, 59.94)));
}

TEST(FirstCharactersTest, CountsCharactersNotBytes) {
    EXPECT_EQ(first_characters("abcdef", 3), "abc");
    EXPECT_EQ(first_characters("ab", 100), "ab");
    EXPECT_EQ(first_characters("äöüß", 2), "äö");
    EXPECT_EQ(first_characters(std::string(150, 'x'), 100), std::string(100, 'x'));
}

}  // namespace
}  // namespace tarnwick
