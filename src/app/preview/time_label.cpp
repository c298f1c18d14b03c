/*
 * Turns seconds into text by rounding once to whole units of the last digit shown and splitting
 * that integer, so a carry reaches the minutes: 119.9996 s with three decimals is 120000 units,
 * hence 2:00.000.
 */
#include "app/preview/time_label.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarnwick {

namespace {

// h:mm:ss or m:ss, followed by `decimals` digits of the second.
std::string clock_text(double seconds, int decimals) {
    const double scale = std::pow(10.0, decimals);
    const long long units = std::llround(std::max(0.0, seconds) * scale);
    const long long whole = units / static_cast<long long>(scale);
    const long long fraction = units % static_cast<long long>(scale);
    char text[48];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    std::string result = text;
    if (decimals > 0) {
        // Zeros go in on the left: 65.05 s with three decimals leaves a fraction of 50, written
        // .050.
        const std::string digits = std::to_string(fraction);
        result +=
            "." + std::string(decimals - std::min<int>(decimals, digits.size()), '0') + digits;
    }
    return result;
}

}  // namespace

std::string time_label(double seconds) {
    // Tests the rounded milliseconds, so 59.9996 s becomes 1:00.000 and not 60.000 s.
    if (std::llround(seconds * 1000.0) < 60000) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f s", std::max(0.0, seconds));
        return text;
    }
    return clock_text(seconds, 3);
}

std::string clock_label(double seconds, bool tenths) {
    return clock_text(seconds, tenths ? 1 : 0);
}

}  // namespace tarnwick
