#include "engine/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace tarnwick {

namespace {

// The shortest digits that read back to `value` (|value| finite and non-zero), with the decimal
// exponent of the first digit: value = 0.d1d2d3... x 10^point.
struct ShortestDigits {
    bool negative = false;
    std::string digits;
    int point = 0;
};

ShortestDigits shortest_digits(double value) {
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, ec == std::errc() ? static_cast<std::size_t>(end - buffer) : 0);

    ShortestDigits result;
    if (!text.empty() && text.front() == '-') {
        result.negative = true;
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    std::string_view exponent = e == std::string_view::npos ? "" : text.substr(e + 1);
    for (char c : mantissa) {
        if (c != '.')
            result.digits += c;
    }
    int exp10 = 0;
    if (!exponent.empty() && exponent.front() == '+')
        exponent.remove_prefix(1);
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), exp10);
    result.point = exp10 + 1;
    return result;
}

std::string positional(const ShortestDigits& d) {
    std::string text = d.negative ? "-" : "";
    const int count = static_cast<int>(d.digits.size());
    if (d.point <= 0) {
        text += "0.";
        text.append(static_cast<std::size_t>(-d.point), '0');
        text += d.digits;
    } else if (d.point >= count) {
        text += d.digits;
        text.append(static_cast<std::size_t>(d.point - count), '0');
        text += ".0";
    } else {
        text += d.digits.substr(0, static_cast<std::size_t>(d.point));
        text += '.';
        text += d.digits.substr(static_cast<std::size_t>(d.point));
    }
    return text;
}

std::string exponential(const ShortestDigits& d) {
    std::string text = d.negative ? "-" : "";
    text += d.digits.front();
    if (d.digits.size() > 1) {
        text += '.';
        text += d.digits.substr(1);
    }
    const int exp10 = d.point - 1;
    char exponent[16];
    std::snprintf(exponent, sizeof exponent, "e%c%02d", exp10 < 0 ? '-' : '+',
                  exp10 < 0 ? -exp10 : exp10);
    return text + exponent;
}

std::string non_finite(double value) {
    if (std::isnan(value))
        return "nan";
    return value < 0 ? "-inf" : "inf";
}

}  // namespace

std::string command_number(double value) {
    if (value == 0.0)
        return "0";
    if (!std::isfinite(value))
        return non_finite(value);
    const ShortestDigits d = shortest_digits(value);
    // 1e-4 <= |value| < 1e16  <=>  -4 < point <= 16
    if (d.point > -4 && d.point <= 16)
        return positional(d);
    return exponential(d);
}

std::string command_time(double value) {
    if (value == 0.0)
        return "0";
    if (!std::isfinite(value))
        return non_finite(value);
    return positional(shortest_digits(value));
}

std::string fixed(double value, int decimals) {
    // to_chars, not printf: the text must not follow the user's locale (a decimal comma).
    if (decimals < 0)
        decimals = 0;
    if (!std::isfinite(value))
        return non_finite(value);
    std::string text(static_cast<std::size_t>(decimals) + 330, '\0');
    auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value,
                                   std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return {};
    text.resize(static_cast<std::size_t>(end - text.data()));
    return text;
}

}  // namespace tarnwick
