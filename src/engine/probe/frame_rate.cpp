/*
 * Converts frame rates to fractions in lowest terms, from ffprobe's text or from a double. An
 * unusable rate comes back as an empty optional from the parser and as 0/0 from frame_rate_of, so
 * callers of the latter have to test known() before dividing.
 */
#include "engine/probe/frame_rate.h"

#include <charconv>
#include <cmath>
#include <numeric>

namespace tarnwick {

namespace {

constexpr std::int64_t kLargestPart = 0xFFFFFFFFLL;

std::optional<std::int64_t> read_part(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text, so "25fps" is not read as 25.
    if (error != std::errc() || end != text.data() + text.size() || value < 0 ||
        value > kLargestPart)
        return std::nullopt;
    return value;
}

FrameRate reduced(std::int64_t num, std::int64_t den) {
    const std::int64_t divisor = std::gcd(num, den);
    return divisor > 0 ? FrameRate{num / divisor, den / divisor} : FrameRate{};
}

}  // namespace

std::string FrameRate::text() const {
    return std::to_string(num) + "/" + std::to_string(den);
}

std::optional<FrameRate> parse_frame_rate(std::string_view text) {
    const std::size_t slash = text.find('/');
    std::optional<std::int64_t> num = read_part(text.substr(0, slash));
    std::optional<std::int64_t> den = slash == std::string_view::npos
                                          ? std::optional<std::int64_t>(1)
                                          : read_part(text.substr(slash + 1));
    if (!num || !den || *num == 0 || *den == 0)
        return std::nullopt;
    return reduced(*num, *den);
}

FrameRate frame_rate_of(double fps) {
    if (!std::isfinite(fps) || fps <= 0.0 || fps > static_cast<double>(kLargestPart))
        return {};
    const double whole = std::round(fps);
    if (whole == fps)
        return {static_cast<std::int64_t>(whole), 1};
    // The exact comparison holds only for a double computed as N*1000/1001: 30000/1001 gives N =
    // 30 and matches, while 29.97 also rounds to N = 30, fails and becomes 2997/100 below.
    const double broadcast = std::round(fps * 1001.0 / 1000.0);
    if (broadcast * 1000.0 / 1001.0 == fps)
        return reduced(static_cast<std::int64_t>(broadcast) * 1000, 1001);
    const auto thousandths = static_cast<std::int64_t>(std::llround(fps * 1000.0));
    // Rates under 0.0005 round to zero thousandths and count as unknown.
    return thousandths > 0 ? reduced(thousandths, 1000) : FrameRate{};
}

}  // namespace tarnwick
