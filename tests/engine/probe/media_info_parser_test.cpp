/*
 * Checks the two ways of reading a VideoInfo, from ffprobe's JSON and from the text ffmpeg prints,
 * along with last_progress_time and first_characters. Tables pair an input text with the expected
 * record, and both sides are compared through describe. The JSON tests separate text that is no
 * JSON document from JSON of an unexpected shape, which raise different exceptions. The ffmpeg
 * tests build a whole printout with ffmpeg_text and plant misleading text in titles, names and
 * tags, which must not pass for ffmpeg's own lines.
 */
#include "engine/probe/media_info_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnwick {
namespace {

std::string describe(const VideoInfo& info) {
    // std::to_string prints six decimals, so durations and rates count as equal when they agree to
    // that precision, as 30000/1001 does at 29.970030. A failure shows the whole record at once,
    // not just the field that differs.
    return "duration=" + std::to_string(info.duration) +
           " audio=" + (info.has_audio ? "yes" : "no") + " size=" + std::to_string(info.width) +
           "x" + std::to_string(info.height) + " fps=" + std::to_string(info.fps) +
           " video=" + (info.has_video ? "yes" : "no");
}

// The arguments follow the member order of VideoInfo. Leaving out the last one expects no video,
// which suits sound-only and empty inputs.
VideoInfo info(double duration, bool audio, int width, int height, double fps, bool video = false) {
    return VideoInfo{duration, audio, width, height, fps, video};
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
    // The defaults are 0 for duration and size and 30 for the rate. A later video stream replaces
    // the size and rate of an earlier one. Its rate has three outcomes: a missing r_frame_rate
    // resets to 30, a text without a slash keeps the earlier value (24 here), and a ratio that
    // gives no finite number, such as 0/0 or 1e300/1e-300, gives 30. A cover picture still fills
    // in size and rate (600x600, 90000) but does not set has_video.
    const Case cases[] = {
        {"real output with the separator line break", std::string(kProbeOutput) + "\n",
         info(4.011, true, 160, 120, 25.0, true)},
        {"defaults for an empty object", "{}", info(0, false, 0, 0, 30.0)},
        {"format without duration, no fallback needed",
         R"({"format": {"size": "1"}, "streams": [{"codec_type": "audio"}]})",
         info(0, true, 0, 0, 30.0)},
        {"duration as a JSON number", R"({"format": {"duration": 12.5}})",
         info(12.5, false, 0, 0, 30.0)},
        {"0/0 gives 30", R"({"streams": [{"codec_type": "video", "r_frame_rate": "0/0"}]})",
         info(0, false, 0, 0, 30.0, true)},
        {"unreadable parts give 30",
         R"({"streams": [{"codec_type": "video", "r_frame_rate": "x/1"}]})",
         info(0, false, 0, 0, 30.0, true)},
        {"a ratio beyond a double gives 30",
         R"({"streams": [{"codec_type": "video", "r_frame_rate": "1e300/1e-300"}]})",
         info(0, false, 0, 0, 30.0, true)},
        {"30000/1001", R"({"streams": [{"codec_type": "video", "r_frame_rate": "30000/1001"}]})",
         info(0, false, 0, 0, 30000.0 / 1001.0, true)},
        {"missing r_frame_rate gives 30",
         R"({"streams": [{"codec_type": "video", "r_frame_rate": "25/1"},
                         {"codec_type": "video", "width": 64, "height": 48}]})",
         info(0, false, 64, 48, 30.0, true)},
        {"a rate without / keeps the previous value",
         R"({"streams": [{"codec_type": "video", "r_frame_rate": "24/1"},
                         {"codec_type": "video", "r_frame_rate": "25"}]})",
         info(0, false, 0, 0, 24.0, true)},
        {"the last of two video streams wins",
         R"({"streams": [{"codec_type": "video", "width": 640, "height": 480, "r_frame_rate": "50/1"},
                         {"codec_type": "audio"},
                         {"codec_type": "video", "width": 160, "height": 120, "r_frame_rate": "25/1"}]})",
         info(0, true, 160, 120, 25.0, true)},
        {"a cover picture with sound is no video",
         R"({"streams": [{"codec_type": "audio"},
                         {"codec_type": "video", "width": 600, "height": 600, "r_frame_rate": "90000/1",
                          "disposition": {"default": 0, "attached_pic": 1}}]})",
         info(0, true, 600, 600, 90000.0, false)},
        {"other stream kinds are passed over",
         R"({"streams": [{"codec_type": "subtitle", "width": 9}, {"codec_type": "data"}, {}]})",
         info(0, false, 0, 0, 30.0)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(parse_ffprobe_json(c.json)), describe(c.expected)) << c.name;
    }
}

TEST(ParseFfprobeJsonTest, TextThatIsNotOneJsonDocumentIsInvalid) {
    // The first text is the good output with a diagnostic line after it: a valid document at the
    // front is not enough. A mere line break after it is accepted, as the table above shows.
    const std::string cases[] = {
        std::string(kProbeOutput) + "\n[mov,mp4 @ 0x55] stream 1, offset 0x30: partial file\n",
        "",
        "\n",
        "clip.mp4: Invalid data found when processing input",
        "{\"format\": {",
        // A number beyond a double: the reader refuses the document.
        R"({"format": {"duration": 1e400}})",
    };
    for (const auto& text : cases) {
        EXPECT_THROW(parse_ffprobe_json(text), InvalidProbeJson) << text;
    }
}

TEST(ParseFfprobeJsonTest, UnexpectedDescriptionsAreErrors) {
    // All of these are valid JSON, but a value has the wrong type or form. Being absent is
    // different from being wrong: a missing duration gives 0, while null or "N/A" is an error.
    // Likewise "x/1" falls back to 30, but "1/2/3" and the bare number 25 are refused.
    // MediaProbeTest shows why the exception type matters: invalid JSON leads to the ffmpeg
    // fallback, an unexpected description ends the probe without a record.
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

// What `ffmpeg -i NAME -f null -` prints about a file (Debian's ffmpeg 5.1), with the file's own
// texts and stream lines of the test's choice. ffmpeg prints the input's metadata twice: with the
// input and with the output.
std::string ffmpeg_text(const std::string& metadata, const std::string& duration_line,
                        const std::string& streams, const std::string& name = "clip.mp4") {
    // The output section deliberately differs from the usual input: 320x240 at 50 fps against
    // 160x120 at 25, plus a sound stream. A parser that reads past the input section therefore
    // gives a visibly wrong record. The metadata stands in both sections, so a forged line passed
    // in it appears twice. The closing progress line says 4 s, which the last_progress_time cases
    // rely on.
    return "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
           "  built with gcc 12 (Debian 12.2.0-14+deb12u1)\n"
           "  configuration: --prefix=/usr --enable-gpl --enable-libx264 --enable-libx265\n"
           "  libavutil      57. 28.100 / 57. 28.100\n"
           "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '" +
           name + "':\n  Metadata:\n    major_brand     : isom\n" + metadata + duration_line +
           streams +
           "Stream mapping:\n"
           "  Stream #0:0 -> #0:0 (h264 (native) -> wrapped_avframe (native))\n"
           "Press [q] to stop, [?] for help\n"
           "Output #0, null, to 'pipe:':\n  Metadata:\n    major_brand     : isom\n" +
           metadata +
           "  Stream #0:0(und): Video: wrapped_avframe, yuv420p(progressive), 320x240 [SAR 1:1 "
           "DAR 4:3], q=2-31, 200 kb/s, 50 fps, 50 tbn (default)\n"
           "  Stream #0:1(und): Audio: pcm_s16le, 44100 Hz, mono, s16, 705 kb/s (default)\n"
           "frame=  100 fps=0.0 q=-0.0 Lsize=N/A time=00:00:04.00 bitrate=N/A speed= 200x\n";
}

const std::string kDuration = "  Duration: 00:00:04.00, start: 0.000000, bitrate: 361 kb/s\n";
// The codec tag 0x31637661 has the shape of a width and height, yet the size to read is 160x120.
// The indented metadata lines belong to the stream and must not end the search for further
// streams, since kAudio often follows.
const std::string kVideo =
    "  Stream #0:0[0x1](und): Video: h264 (Constrained Baseline) (avc1 / 0x31637661), "
    "yuv420p(progressive), 160x120 [SAR 1:1 DAR 4:3], 283 kb/s, 25 fps, 25 tbr, 12800 tbn "
    "(default)\n"
    "    Metadata:\n"
    "      handler_name    : VideoHandler\n";
const std::string kAudio =
    "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, "
    "69 kb/s (default)\n";
// One line that looks exactly like ffmpeg's duration line, as a file could forge it (a
// metadata key may hold line breaks).
const std::string kForged = "  Duration: 10:00:00.00, start: 0.000000, bitrate: 5 kb/s\n";

TEST(ParseFfmpegDiagnosticsTest, ReadsOnlyFfmpegsOwnLines) {
    struct Case {
        const char* name;
        std::string text;
        VideoInfo expected;
        // The name handed to the parser, which by default matches the one ffmpeg_text prints.
        // Cases with another name in the text set it too, except the one that tests a mismatch.
        std::string input_name = "clip.mp4";
    };
    const VideoInfo clip = info(4.0, true, 160, 120, 25.0, true);
    // Times are turned into seconds: 02:30:05.25 is 7200 + 1800 + 5.25 = 9005.25. A forged
    // duration line in the metadata cannot be told from the real one, so the duration becomes 0
    // while the streams are still read. The same line inside the file name does no harm, because
    // the caller passes that name. Rates may carry a k, so 1k fps is 1000. Unlike in the JSON, a
    // cover picture leaves size and rate at their defaults. Text with nothing to read gives a
    // default record, not an exception.
    const Case cases[] = {
        {"a clip", ffmpeg_text("", kDuration, kVideo + kAudio), clip},
        {"hours and minutes",
         ffmpeg_text("", "  Duration: 02:30:05.25, start: 1.400000, bitrate: N/A\n", kAudio),
         info(9005.25, true, 0, 0, 30)},
        {"no start, no bitrate", ffmpeg_text("", "  Duration: 00:01:05.25\n", ""),
         info(65.25, false, 0, 0, 30)},
        {"a negative start",
         ffmpeg_text("",
                     "  Duration: 00:00:02.00, start: -0.023220, "
                     "bitrate: 64 kb/s\n",
                     ""),
         info(2.0, false, 0, 0, 30)},
        {"Duration N/A leaves 0",
         ffmpeg_text("", "  Duration: N/A, start: 0.000000, bitrate: N/A\n", kVideo),
         info(0, false, 160, 120, 25.0, true)},
        {"carriage returns",
         "Input #0, wav, from 'a.wav':\r\n  Duration: 00:00:03.50, bitrate: 256 kb/s\r\n"
         "  Stream #0:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 16000 Hz, 1 channels, s16, "
         "256 kb/s\r\nsize=N/A time=00:00:03.50\r",
         info(3.5, true, 0, 0, 30), "a.wav"},
        {"a title and comments are the file's text",
         ffmpeg_text(
             "    title           : Duration: 10:00:00.00, start: 0.000000, bitrate: 5 kb/s\n"
             "    comment         : 640x480 Audio: 99 fps\n"
             "                    : Duration: 10:00:00.00, start: 0.000000, bitrate: 5 kb/s\n"
             "                    :   Stream #0:5: Audio: aac\n",
             kDuration, kVideo),
         info(4.0, false, 160, 120, 25.0, true)},
        {"chapter names are the file's text",
         ffmpeg_text("", kDuration,
                     "  Chapters:\n    Chapter #0:0: start 0.000000, end 4.000000\n"
                     "      Metadata:\n"
                     "        title           : Duration: 01:00:00.00\n" +
                         kVideo),
         info(4.0, false, 160, 120, 25.0, true)},
        {"a forged duration line makes the duration unknown",
         ffmpeg_text("    a\n" + kForged + "    b: value\n", kDuration, kVideo + kAudio),
         info(0, true, 160, 120, 25.0, true)},
        {"a file name with a line break and a duration line in it",
         ffmpeg_text("", kDuration, kVideo + kAudio, "a\n" + kForged + "b.mp4"), clip,
         "a\n" + kForged + "b.mp4"},
        {"a name given as file:", ffmpeg_text("", kDuration, kAudio, "file:-x.mp4"),
         info(4.0, true, 0, 0, 30), "file:-x.mp4"},
        {"the output's streams are not the input's", ffmpeg_text("", kDuration, ""),
         info(4.0, false, 0, 0, 30)},
        {"a language tag cannot change a stream's kind",
         ffmpeg_text("", kDuration,
                     "  Stream #0:0[0x1](und): Audio: x, 640x480, 60 fps): Video: h264, "
                     "yuv420p, 160x120, 25 fps\n"),
         info(4.0, false, 160, 120, 25.0, true)},
        {"a cover picture is no video",
         ffmpeg_text("", kDuration,
                     kAudio + "  Stream #0:1: Video: mjpeg (Baseline), yuvj420p(pc, "
                              "bt470bg/unknown/unknown), 600x600 [SAR 1:1 DAR 1:1], 90k tbr, "
                              "90k tbn (attached pic)\n"),
         info(4.0, true, 0, 0, 30)},
        {"a four-character code is no frame size",
         ffmpeg_text("", kDuration,
                     "  Stream #0:0: Video: rawvideo (1x1  / 0x20317831), yuv420p, 320x240, "
                     "29.97 fps, 29.97 tbr, 29.97 tbn\n"),
         info(4.0, false, 320, 240, 29.97, true)},
        {"streams of a program, rates in thousands",
         ffmpeg_text("", kDuration,
                     "  Program 1 \n    Metadata:\n      service_name    : Service01\n"
                     "  Stream #0:0[0x100]: Video: h264 (High) ([27][0][0][0] / 0x001B), "
                     "yuv420p(tv, bt709, progressive), 1920x1080, 1k fps, 1k tbr, 90k tbn\n"),
         info(4.0, false, 1920, 1080, 1000.0, true)},
        {"another name than expected still reads the streams",
         ffmpeg_text("", kDuration, kVideo + kAudio, "other.mp4"), clip},
        {"nothing to read", "clip.mp4: No such file or directory\n", info(0, false, 0, 0, 30)},
        {"a tool that did not start", "Error: ffmpeg: No such file or directory",
         info(0, false, 0, 0, 30)},
        {"empty", "", info(0, false, 0, 0, 30)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(parse_ffmpeg_diagnostics(c.text, c.input_name)), describe(c.expected))
            << c.name;
    }
}

TEST(ParseFfmpegDiagnosticsTest, LargeTextIsReadWithoutTrouble) {
    // A long decode prints megabytes of progress lines after the stream description.
    std::string text =
        ffmpeg_text("", "  Duration: 01:00:00.00, start: 0.000000, bitrate: N/A\n",
                    "  Stream #0:0: Video: h264, yuv420p, 1920x1080, 59.94 fps\n" + kAudio);
    // The loop below stops at the first length of at least 20 MiB, overshooting by less than one
    // progress line, so 21 MiB spares it any reallocation.
    text.reserve(21u << 20);
    // Ends in a carriage return alone, so a reader that splits only at line feeds meets all of the
    // progress as one line of 20 MiB. Its time and fps values differ from those of the description
    // and must not replace them.
    const std::string progress =
        "frame=12345 fps=250 q=-0.0 size=N/A time=01:02:03.04 bitrate=N/A speed=10x    \r";
    while (text.size() < (20u << 20))
        text += progress;

    const VideoInfo parsed = parse_ffmpeg_diagnostics(text, "clip.mp4");
    // 3600 is the 01:00:00.00 of the duration line, not the 01:02:03.04 of the progress.
    EXPECT_EQ(describe(parsed), describe(info(3600, true, 1920, 1080, 59.94, true)));
}

TEST(LastProgressTimeTest, TakesTheLastProgressLine) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<double> expected;
    };
    // The last time wins, not the largest: in the first case ffmpeg_text already ends with 4.00,
    // then come 1.50 and 3.99, and 3.99 is expected. In the title case the 9 hours stand in the
    // metadata of both sections, but the real progress line comes after them and gives 4.0.
    // Without any progress the result is empty, which keeps it apart from a time of 0.
    const Case cases[] = {
        {"progress lines end in carriage returns",
         ffmpeg_text("", kDuration, kAudio) +
             "size=N/A time=00:00:01.50 bitrate=N/A speed= 500x    \r"
             "size=N/A time=00:00:03.99 bitrate=N/A speed= 600x    \n"
             "video:0kB audio:126kB subtitle:0kB\n",
         3.99},
        {"with video", "frame=  100 fps=0.0 q=-0.0 size=N/A time=01:00:02.25 bitrate=N/A\n",
         3602.25},
        // The description (with the file's texts) comes before any progress.
        {"a title is not progress",
         ffmpeg_text("    title           : size=N/A time=09:00:00.00\n", kDuration, kAudio), 4.0},
        {"none", "Input #0, wav, from 'a.wav':\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(last_progress_time(c.text), c.expected) << c.name;
}

TEST(FirstCharactersTest, CountsCharactersNotBytes) {
    EXPECT_EQ(first_characters("abcdef", 3), "abc");
    EXPECT_EQ(first_characters("ab", 100), "ab");
    // Each of these letters takes two bytes in UTF-8, so the result is four bytes long. Cutting
    // after two bytes would leave only the first letter. A limit beyond the length, as in the line
    // above, returns the whole text.
    EXPECT_EQ(first_characters("äöüß", 2), "äö");
    EXPECT_EQ(first_characters(std::string(150, 'x'), 100), std::string(100, 'x'));
}

}  // namespace
}  // namespace tarnwick
