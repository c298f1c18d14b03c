#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// A frame rate as the exact fraction a container states (30000/1001, 25/1), in lowest terms.
// Zero parts mean the rate is unknown.
struct FrameRate {
    std::int64_t num = 0;
    std::int64_t den = 0;

    bool known() const { return num > 0 && den > 0; }
    // Frames per second as a double: num / den, computed as ffprobe's text reads.
    double value() const { return static_cast<double>(num) / static_cast<double>(den); }
    // "30000/1001"; "0/0" when unknown.
    std::string text() const;
    bool operator==(const FrameRate&) const = default;
};

// Reads ffprobe's "30000/1001" (or a plain integer "25"). Nothing for "0/0", negative or
// unreadable parts, and parts beyond 32 bits; the result is in lowest terms.
std::optional<FrameRate> parse_frame_rate(std::string_view text);

// The fraction behind a rate known only as a double: a whole number, a broadcast rate
// N*1000/1001, else the nearest thousandth. Unknown for a non-finite or non-positive value.
FrameRate frame_rate_of(double fps);

}  // namespace tarnwick
