/*
 * Table-driven checks of the arithmetic and text rules that a timeline export rests on. Frame
 * rates are read as exact fractions, a fraction decides whether and how timecode counts it, and
 * frame numbers then go to labels and back under that counting. The rest covers the texts written
 * around those numbers: seconds as fractions, escaped XML and file URIs. The cases share no state,
 * so they can run in any order.
 */
#include "engine/timeline/timecode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "engine/probe/frame_rate.h"
#include "engine/timeline/markup_text.h"

namespace tarnwick {
namespace {

// A bare integer means a denominator of 1, and results come back in lowest terms, so 60000/2002
// compares equal to 30000/1001. Zero on either side, a sign, a decimal point, a second slash or a
// number beyond 32 bits gives no rate at all.
TEST(FrameRateTest, ReadsFfprobeFractions) {
    struct Case {
        std::string text;
        std::optional<FrameRate> expected;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"30000/1001", FrameRate{30000, 1001}},
             {"25/1", FrameRate{25, 1}},
             {"25", FrameRate{25, 1}},
             {"60000/2002", FrameRate{30000, 1001}},  // lowest terms
             {"0/0", std::nullopt},
             {"1/0", std::nullopt},
             {"-30/1", std::nullopt},
             {"30.5/1", std::nullopt},
             {"30/1/2", std::nullopt},
             {"99999999999/1", std::nullopt},
             {"", std::nullopt},
         }) {
        EXPECT_EQ(parse_frame_rate(c.text), c.expected) << c.text;
    }
}

TEST(FrameRateTest, FractionBehindADouble) {
    // The double a container's fraction gives maps back to that fraction.
    EXPECT_EQ(frame_rate_of(30000.0 / 1001.0), (FrameRate{30000, 1001}));
    EXPECT_EQ(frame_rate_of(24000.0 / 1001.0), (FrameRate{24000, 1001}));
    EXPECT_EQ(frame_rate_of(25.0), (FrameRate{25, 1}));
    // 29.97 differs from 30000/1001 (29.97002...), so it must stay 2997/100 and not be pulled to
    // the nearby NTSC fraction. The counting test below depends on that difference: 2997/100 has
    // no timecode.
    EXPECT_EQ(frame_rate_of(29.97), (FrameRate{2997, 100}));
    EXPECT_EQ(frame_rate_of(12.5), (FrameRate{25, 2}));
    EXPECT_FALSE(frame_rate_of(0.0).known());
    EXPECT_FALSE(frame_rate_of(std::numeric_limits<double>::quiet_NaN()).known());
    // Its value is the double that ffprobe's text gives, bit for bit.
    EXPECT_EQ((FrameRate{30000, 1001}).value(), 30000.0 / 1001.0);
}

TEST(TimecodeTest, CountingOfEachRate) {
    struct Case {
        FrameRate rate;
        std::optional<int> nominal;  // nothing: no timecode counts this rate
        bool ntsc;
        bool drop_frame;
    };
    // Drop-frame follows from the rate alone here: the 1001 rates near 30 and 60 get it, while
    // 24000/1001 is NTSC but counts every label.
    for (const Case& c : std::initializer_list<Case>{
             {{30, 1}, 30, false, false},
             {{25, 1}, 25, false, false},
             {{15, 1}, 15, false, false},
             {{30000, 1001}, 30, true, true},
             {{60000, 1001}, 60, true, true},
             {{24000, 1001}, 24, true, false},
             {{2997, 100}, std::nullopt, false, false},
             {{25, 2}, std::nullopt, false, false},
             {{}, std::nullopt, false, false},
         }) {
        std::optional<TimecodeRate> counting = timecode_rate(c.rate);
        // Stops the test on a mismatch, so that the nominal rate below is never read from an empty
        // optional.
        ASSERT_EQ(counting.has_value(), c.nominal.has_value()) << c.rate.text();
        if (counting) {
            EXPECT_EQ(counting->nominal, *c.nominal) << c.rate.text();
            EXPECT_EQ(counting->ntsc, c.ntsc) << c.rate.text();
            EXPECT_EQ(counting->drop_frame, c.drop_frame) << c.rate.text();
        }
    }
}

TEST(TimecodeTest, LabelsFramesInDropAndNonDropFrame) {
    const TimecodeRate ndf30{30, false, false};
    const TimecodeRate ndf25{25, false, false};
    const TimecodeRate df30{30, true, true};
    const TimecodeRate df60{60, true, true};
    const TimecodeRate ntsc24{24, true, false};
    struct Case {
        std::int64_t frame;
        TimecodeRate rate;
        std::string expected;
    };
    // Drop-frame skips labels, not frames. At 29.97 fps ten minutes hold 10 * 1800 - 9 * 2 = 17982
    // frames, and an hour six times that, 107892. Without drop-frame the nominal rate alone
    // counts: at 24, frame 1499 is 62 * 24 + 11, hence 00:01:02:11.
    const std::initializer_list<Case> cases = {
        {0, ndf30, "00:00:00:00"},
        {1799, ndf30, "00:00:59:29"},
        {1800, ndf30, "00:01:00:00"},
        {107999, ndf30, "00:59:59:29"},
        {108000, ndf30, "01:00:00:00"},
        {30 * 86400 + 5, ndf30, "00:00:00:05"},  // wraps at 24 hours
        {1499, ndf25, "00:00:59:24"},
        {1500, ndf25, "00:01:00:00"},
        {1499, ntsc24, "00:01:02:11"},
        // 29.97 fps drop-frame: labels ;00 and ;01 skipped at each minute but every tenth.
        {1799, df30, "00:00:59;29"},
        {1800, df30, "00:01:00;02"},
        {3597, df30, "00:01:59;29"},
        {3598, df30, "00:02:00;02"},
        {17981, df30, "00:09:59;29"},
        {17982, df30, "00:10:00;00"},  // the tenth minute keeps its ;00
        {17983, df30, "00:10:00;01"},
        {19781, df30, "00:10:59;29"},  // the tenth minute has all 1800 labels
        {19782, df30, "00:11:00;02"},
        {107892, df30, "01:00:00;00"},  // one hour of 29.97 fps
        // 59.94 fps drop-frame: four labels skipped.
        {3599, df60, "00:00:59;59"},
        {3600, df60, "00:01:00;04"},
        {35964, df60, "00:10:00;00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(timecode_text(c.frame, c.rate), c.expected) << c.frame;
        // And back, within the day.
        if (c.frame < c.rate.nominal * 86400) {
            // The row that wraps is left out: frame 2592005 is past the day's 2592000 frames, and
            // its label reads back as 5.
            EXPECT_EQ(timecode_frame(c.expected, c.rate), c.frame) << c.expected;
        }
    }
}

TEST(TimecodeTest, ReadsOnlyLabelsTheCountingHas) {
    const TimecodeRate ndf30{30, false, false};
    const TimecodeRate df30{30, true, true};
    EXPECT_EQ(timecode_frame("01:00:00.00", df30), 107892);  // '.' is drop-frame too
    EXPECT_EQ(timecode_frame("01:00:00:00", df30), 107892);  // the counting decides
    EXPECT_EQ(timecode_frame("00:10:00;00", df30), 17982);
    // The first two are labels that drop-frame skips. The others have a field at its limit (frame
    // 30, minute 60, second 60), a wrong width or stray character, or a separator out of place: a
    // semicolon may stand only before the frames.
    for (const char* text :
         {"00:01:00;00", "00:01:00;01", "00:00:00:30", "00:60:00:00", "00:00:60:00", "1:00:00:00",
          "01:00:00:00 ", "01-00-00-00", "01:00;00:00", "aa:00:00:00", ""}) {
        EXPECT_FALSE(timecode_frame(text, df30)) << text;
    }
    // The label refused above in drop-frame exists here, as 60 * 30 = 1800.
    EXPECT_EQ(timecode_frame("00:01:00:00", ndf30), 1800);
}

// A frame's time is frame * den / num. Whole seconds lose the denominator (30000 * 1001 / 30000 =
// 1001), but other values keep the rate's numerator below the line and are not reduced: 66/30s,
// not 11/5s.
TEST(TimecodeTest, RationalSecondsOnTheFrameGrid) {
    EXPECT_EQ(rational_seconds(0, {30000, 1001}), "0s");
    EXPECT_EQ(rational_seconds(1, {30000, 1001}), "1001/30000s");
    EXPECT_EQ(rational_seconds(66, {30000, 1001}), "66066/30000s");
    EXPECT_EQ(rational_seconds(30000, {30000, 1001}), "1001s");
    EXPECT_EQ(rational_seconds(60, {30, 1}), "2s");
    EXPECT_EQ(rational_seconds(66, {30, 1}), "66/30s");
    EXPECT_EQ(rational_seconds(3, {25, 2}), "6/25s");
}

TEST(MarkupTextTest, EscapesWhatXmlWouldMisread) {
    EXPECT_EQ(xml_escaped("a & b <c> \"d\" 'e'"),
              "a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;");
    // Line breaks and tabs become character references because an XML parser turns the raw
    // characters into spaces inside an attribute value.
    EXPECT_EQ(xml_escaped("line\nnext\ttab\r"), "line&#10;next&#9;tab&#13;");
    EXPECT_EQ(xml_escaped("Jürgen 日本"), "Jürgen 日本");
    EXPECT_EQ(xml_attribute("name", "a\"b"), " name=\"a&quot;b\"");
}

TEST(MarkupTextTest, TextThatXmlCanCarry) {
    struct Case {
        std::string text;
        bool utf8;
        bool carried;
    };
    // Being UTF-8 is needed but not enough: U+0001 and U+FFFE encode properly, yet XML 1.0
    // excludes both, while U+007F is allowed. The literals are split because a hex escape would
    // take the following b as another digit.
    for (const Case& c : std::initializer_list<Case>{
             {"/tmp/Jürgen/日本 🎬.mp4", true, true},
             {"a\nb\tc\rd", true, true},
             {std::string("a\x01"
                          "b"),
              true, false},
             {std::string("a\x7f"
                          "b"),
              true, true},
             {"\xff", false, false},
             {"\xc3", false, false},          // cut short
             {"\xc0\xaf", false, false},      // overlong '/'
             {"\xed\xa0\x80", false, false},  // a surrogate
             {"\xef\xbf\xbe", true, false},   // U+FFFE
         }) {
        EXPECT_EQ(is_utf8(c.text), c.utf8) << c.text;
        EXPECT_EQ(xml_can_carry(c.text), c.carried) << c.text;
    }
}

TEST(MarkupTextTest, FileUris) {
    struct Case {
        std::string path;
        bool windows;
        std::string uri;
    };
    // Escaping works on UTF-8 bytes, so one letter can give several %XX groups. The flag, not the
    // host system, decides how a path is read: a backslash is a separator on Windows and part of a
    // name elsewhere. Only the drive's colon stays bare, and a network path's server takes the
    // host's place, which leaves two slashes instead of three.
    for (const Case& c : std::initializer_list<Case>{
             {"/tmp/talk.mp4", false, "file:///tmp/talk.mp4"},
             {"/tmp/a b/c&d#e?f%g.mp4", false, "file:///tmp/a%20b/c%26d%23e%3Ff%25g.mp4"},
             {"/tmp/Jürgen/日本.mp4", false, "file:///tmp/J%C3%BCrgen/%E6%97%A5%E6%9C%AC.mp4"},
             {"/tmp/it's \"x\":y.mp4", false, "file:///tmp/it%27s%20%22x%22%3Ay.mp4"},
             {"/tmp/back\\slash.mp4", false, "file:///tmp/back%5Cslash.mp4"},
             {"C:\\Users\\Jürgen\\talk 1.mp4", true, "file:///C:/Users/J%C3%BCrgen/talk%201.mp4"},
             {"\\\\server\\share\\talk.mp4", true, "file://server/share/talk.mp4"},
             {"C:\\a:b.mp4", true, "file:///C:/a%3Ab.mp4"},
         }) {
        EXPECT_EQ(file_uri(c.path, c.windows), c.uri) << c.path;
    }
}

}  // namespace
}  // namespace tarnwick
