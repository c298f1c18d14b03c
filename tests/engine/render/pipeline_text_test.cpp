/*
 * Pins the exact text the pipeline hands to ffmpeg and shows to the user: clip names, concat list
 * lines, the join's filter script, the detector's filter and two closing messages. Each test
 * compares a returned string with a literal and needs no tools or media. Escaping matters most,
 * since a wrong character in a path would be read as part of the list or graph syntax.
 */
#include "engine/render/pipeline_text.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Numbers start at 0 and are padded to three digits; from 1000 on the name just grows longer.
TEST(PipelineTextTest, SegmentFileNames) {
    EXPECT_EQ(segment_file_name(0), "segment_000.mp4");
    EXPECT_EQ(segment_file_name(2), "segment_002.mp4");
    EXPECT_EQ(segment_file_name(999), "segment_999.mp4");
    EXPECT_EQ(segment_file_name(1234), "segment_1234.mp4");
}

TEST(PipelineTextTest, ConcatListLines) {
    // The target's rules are chosen by argument, so both can be tested on one platform: with
    // windows set, backslashes become slashes and the line ends in CRLF.
    struct Case {
        const char* path;
        bool windows;
        const char* line;
    };
    const Case cases[] = {
        {"/tmp/silence_remover_ab12/segment_000.mp4", false,
         "file '/tmp/silence_remover_ab12/segment_000.mp4'\n"},
        {R"(C:\Temp\x\segment_000.mp4)", true, "file 'C:/Temp/x/segment_000.mp4'\r\n"},
        // A backslash is an ordinary file name character outside Windows.
        {R"(/tmp/a\b/segment_001.mp4)", false, "file '/tmp/a\\b/segment_001.mp4'\n"},
        // The demuxer ends a quoted path at the next quote: a quote is written as '\''.
        {"/tmp/it's here/segment_000.mp4", false, "file '/tmp/it'\\''s here/segment_000.mp4'\n"},
        {R"(C:\Users\O'Neil\segment_000.mp4)", true,
         "file 'C:/Users/O'\\''Neil/segment_000.mp4'\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(concat_list_line(c.path, c.windows), c.line) << c.path;
    }
}

// Labels count positions in the list, not clip numbers: segment_002 is second here and gets
// [v1][s1].
TEST(PipelineTextTest, ConcatFilterScript) {
    // Each clip's sound is cut to the clip's length; a path is escaped for the option parser
    // (':' and the quote) and then for the graph parser (',' '[' and the backslashes).
    EXPECT_EQ(
        concat_filter_script(
            {{"/tmp/w/segment_000.mp4", 2.2}, {"/tmp/a:b's [c],d/segment_002.mp4", 2.0 / 3}}, true),
        "movie=filename=/tmp/w/segment_000.mp4:streams=dv+da[v0][s0];\n"
        "[s0]atrim=duration=2.200000[a0];\n"
        R"(movie=filename=/tmp/a\\:b\\\'s\\\ \[c\]\,d/segment_002.mp4)"
        ":streams=dv+da[v1][s1];\n"
        "[s1]atrim=duration=0.666667[a1];\n"
        "[v0][a0][v1][a1]concat=n=2:v=1:a=1[outv][outa]\n");
    // A backslash doubles once per parser, so one becomes four. Without video the source is amovie
    // and the graph has no [outv].
    EXPECT_EQ(concat_filter_script({{R"(C:\T\segment_000.mp4)", 1.5}}, false),
              R"(amovie=filename=C\\:\\\\T\\\\segment_000.mp4[s0];)"
              "\n"
              "[s0]atrim=duration=1.500000[a0];\n"
              "[a0]concat=n=1:v=0:a=1[outa]\n");
}

// A trailing unit is removed, repeated or not, before a single dB is added.
TEST(PipelineTextTest, SilenceDetectFilter) {
    EXPECT_EQ(silence_detect_filter("-30dB"), "silencedetect=n=-30dB:d=0.5");
    EXPECT_EQ(silence_detect_filter("-45"), "silencedetect=n=-45dB:d=0.5");
    EXPECT_EQ(silence_detect_filter("-2dBdB"), "silencedetect=n=-2dB:d=0.5");
}

// The figures are rounded separately: 10.0 - 8.06 = 1.94 shows as 1.9, while the percentage comes
// from the unrounded 1.94 and is 19.4, not 19.0.
TEST(PipelineTextTest, SuccessMessage) {
    EXPECT_EQ(success_message(10.0, 8.06, 3, "/out/talk_no_silence.mp4"),
              "Success!\n"
              "\n"
              "Original: 10.0 seconds\n"
              "New: 8.1 seconds\n"
              "Time removed: 1.9 seconds (19.4%)\n"
              "\n"
              "✓ Silent sections removed from BOTH audio and video\n"
              "✓ Video has been physically cut to match audio\n"
              "✓ Added 0.07-0.21s padding to prevent word cutoff\n"
              "✓ 3 segments concatenated\n"
              "Saved to:\n"
              "/out/talk_no_silence.mp4");
}

TEST(PipelineTextTest, NoSilenceMessage) {
    EXPECT_EQ(no_silence_message(),
              "No silence was found in the video.\n\nThe video was analyzed but no silent "
              "sections meeting the threshold were detected.\n\nThis could mean:\n• The video "
              "has continuous audio throughout\n• The silence threshold is too high\n• The "
              "minimum silence duration is too long\n\nNo output file was created.");
}

}  // namespace
}  // namespace tarnwick
