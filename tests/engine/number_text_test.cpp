#include "engine/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <string>

namespace tarnwick {
namespace {

struct NumberCase {
    double value;
    const char* text;
};

TEST(CommandNumberTest, ShortestRoundTripText) {
    const NumberCase cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {2.21, "2.21"},
        {3.0, "3.0"},
        {10.0 - 7.43, "2.5700000000000003"},
        {1.0 - 0.07, "0.9299999999999999"},
        {0.1 + 0.2, "0.30000000000000004"},
        {100.0, "100.0"},
        {-2.5, "-2.5"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {0.00009999, "9.999e-05"},
        {1e-05, "1e-05"},
        {1.5e-07, "1.5e-07"},
        {-1e-05, "-1e-05"},
        {1e-300, "1e-300"},
        {5e-324, "5e-324"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(command_number(c.value), c.text) << "value " << c.text;
    }
}

TEST(CommandNumberTest, TimeTextIsAlwaysPositional) {
    const NumberCase cases[] = {
        {0.0, "0"},
        {2.21, "2.21"},
        {3.0, "3.0"},
        {10.0 - 7.43, "2.5700000000000003"},
        {1e-05, "0.00001"},
        {0.07003 - 0.07, "0.00002999999999998837"},
        {3.0000000000000512e-05, "0.000030000000000000512"},
        {1.5e-07, "0.00000015"},
        {1e16, "10000000000000000.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(command_time(c.value), c.text) << "value " << c.text;
    }
}

TEST(FixedTest, RoundsAsPrintfDoes) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {2.214, 2, "2.21"},       {0.0, 2, "0.00"},   {2.675, 2, "2.67"},
        {0.125, 2, "0.12"},       {65.25, 1, "65.2"}, {-0.001, 2, "-0.00"},
        {1234.5678, 1, "1234.6"}, {10.0, 1, "10.0"},  {7.999, 2, "8.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fixed(c.value, c.decimals), c.text) << c.value << " with " << c.decimals;
    }
}

TEST(FixedTest, WritesADecimalPointInEveryLocale) {
    // The desktop toolkit switches the C library to the user's locale at start-up.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    const std::string with_comma[] = {fixed(65.25, 1), fixed(2.214, 2), command_number(2.21),
                                      command_time(1e-05)};
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_EQ(with_comma[0], "65.2");
    EXPECT_EQ(with_comma[1], "2.21");
    EXPECT_EQ(with_comma[2], "2.21");
    EXPECT_EQ(with_comma[3], "0.00001");
}

}  // namespace
}  // namespace tarnwick
