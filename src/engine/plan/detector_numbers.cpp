#include "engine/plan/detector_numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/decimal_number.h"

namespace tarnwick {

namespace {

// log2(10) as ffmpeg's own headers spell it; its dB parser computes 2^(log2(10) * dB / 20).
constexpr double kLog2Of10 = 3.32192809488736234787;
constexpr int kInt16Max = 32767;

// An option value as the filter text writes it ("%.10g"), without regard to the C locale.
std::string option_text(double value) {
    char text[64];
    auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 10);
    return std::string(text, written.ec == std::errc() ? written.ptr : text);
}

}  // namespace

int silence_level(double threshold_db) {
    const std::string text = option_text(threshold_db);
    double db = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), db);
    const double level = std::exp2(kLog2Of10 * (db / 20)) * kInt16Max;
    if (!(level > 0.0))
        return 0;
    return level >= kInt16Max ? kInt16Max : static_cast<int>(level);
}

std::int64_t silence_samples(double min_silence, int sample_rate) {
    const std::string text = option_text(min_silence);
    // Whole seconds, then at most six digits of the fraction.
    const char* p = text.c_str();
    if (*p == '-')
        return 0;
    char* rest = nullptr;
    const long long seconds = std::strtoll(p, &rest, 10);
    std::int64_t micros = seconds * 1000000;
    if (*rest == '.') {
        ++rest;
        for (int scale = 100000; scale >= 1 && *rest >= '0' && *rest <= '9'; scale /= 10, ++rest)
            micros += scale * (*rest - '0');
    }
    return (micros * sample_rate + 500000) / 1000000;
}

DetectorTimeStyle detector_time_style(std::string_view banner) {
    const std::size_t at = banner.find("libavutil");
    if (at == std::string_view::npos)
        return DetectorTimeStyle::significant_digits;
    std::size_t i = at + 9;
    while (i < banner.size() && banner[i] == ' ')
        ++i;
    int major = 0;
    auto [end, error] = std::from_chars(banner.data() + i, banner.data() + banner.size(), major);
    if (error != std::errc())
        return DetectorTimeStyle::significant_digits;
    return major >= 59 ? DetectorTimeStyle::microseconds : DetectorTimeStyle::significant_digits;
}

double detector_time(std::int64_t ticks, int sample_rate, DetectorTimeStyle style) {
    const double value = (1.0 / sample_rate) * static_cast<double>(ticks);
    char text[64];
    std::to_chars_result written;
    if (style == DetectorTimeStyle::significant_digits) {
        written = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    } else {
        const double magnitude =
            value == 0.0 ? -INFINITY : std::floor(std::log10(std::fabs(value)));
        const int precision =
            std::isfinite(magnitude) && magnitude < 0 ? static_cast<int>(-magnitude) + 5 : 6;
        written =
            std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, precision);
    }
    if (written.ec != std::errc())
        return value;
    return read_decimal(std::string_view(text, written.ptr - text)).value_or(value);
}

}  // namespace tarnwick
