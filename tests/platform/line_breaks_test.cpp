#include "platform/line_breaks.h"

#include <gtest/gtest.h>

#include "platform/process.h"

namespace tarnwick::platform {
namespace {

struct LineBreakCase {
    const char* input;
    const char* expected;
};

TEST(NormalizeLineBreaksTest, TurnsCrlfAndLoneCrIntoLf) {
    const LineBreakCase cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a\nb\n", "a\nb\n"},
        {"a\r\nb\r\n", "a\nb\n"},
        {"frame=1\rframe=2\r", "frame=1\nframe=2\n"},
        {"a\r\r\nb", "a\n\nb"},
        {"a\n\rb", "a\n\nb"},
        {"\r\n\r\n", "\n\n"},
        {"\r", "\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_line_breaks(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(NormalizeLineBreaksTest, CrlfSplitAcrossPiecesGivesOneLineBreak) {
    const std::string whole = "one\r\ntwo\rthree\r\n\r\nfour\r";
    const std::string expected = normalize_line_breaks(whole);
    // Every way of cutting the text in two gives the same result as the whole text.
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        LineBreakNormalizer normalizer;
        std::string out;
        normalizer.append(std::string_view(whole).substr(0, cut), out);
        normalizer.append(std::string_view(whole).substr(cut), out);
        EXPECT_EQ(out, expected) << "cut at " << cut;
    }
    EXPECT_EQ(expected, "one\ntwo\nthree\n\nfour\n");
}

}  // namespace
}  // namespace tarnwick::platform
