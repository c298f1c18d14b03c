/*
 * Reads pixel aspect ratios and works out the shape of the displayed picture, both reduced to
 * lowest terms. Unreadable or non-positive parts give an empty optional from the parser, while
 * display_aspect answers 1:1 for non-positive values.
 */
#include "engine/probe/pixel_shape.h"

#include <charconv>
#include <numeric>

namespace tarnwick {

namespace {

// ffprobe's parts are 32-bit; larger ones are no aspect anybody stores.
constexpr std::int64_t kLargestPart = 0x7FFFFFFFLL;

std::optional<std::int64_t> read_part(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Zero is refused too, which makes "0:1" unknown and keeps zero parts out of reduced().
    if (error != std::errc() || end != text.data() + text.size() || value <= 0 ||
        value > kLargestPart)
        return std::nullopt;
    return value;
}

AspectRatio reduced(std::int64_t num, std::int64_t den) {
    const std::int64_t divisor = std::gcd(num, den);
    return divisor > 0 ? AspectRatio{num / divisor, den / divisor} : AspectRatio{};
}

}  // namespace

std::string AspectRatio::text() const {
    return std::to_string(num) + ":" + std::to_string(den);
}

std::optional<AspectRatio> parse_aspect_ratio(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::optional<std::int64_t> num = read_part(text.substr(0, colon));
    const std::optional<std::int64_t> den = read_part(text.substr(colon + 1));
    if (!num || !den)
        return std::nullopt;
    return reduced(*num, *den);
}

AspectRatio display_aspect(int width, int height, AspectRatio pixel) {
    if (width <= 0 || height <= 0 || pixel.num <= 0 || pixel.den <= 0)
        return {};
    // The products are 64-bit because the parts are: an int times a parsed part stays below 2^62.
    // For example, 1440x1080 at 4:3 gives 5760:3240, divided by 360 to 16:9.
    return reduced(width * pixel.num, height * pixel.den);
}

}  // namespace tarnwick
