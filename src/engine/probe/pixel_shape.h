#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// The shape of a video's pixels (width : height of one pixel) or of its picture, in lowest terms.
// DV, HDV and DVD sources store non-square pixels: 720x576 at 64:45 shows a 16:9 picture.
struct AspectRatio {
    std::int64_t num = 1;
    std::int64_t den = 1;

    bool square() const { return num == den; }
    // "64:45", as ffprobe writes it.
    std::string text() const;
    bool operator==(const AspectRatio&) const = default;
};

// Reads ffprobe's "sample_aspect_ratio" ("64:45"). Nothing for "0:1" (unknown), "N/A" and
// unreadable text, which all mean square pixels to a player.
std::optional<AspectRatio> parse_aspect_ratio(std::string_view text);

// The picture's shape: width x pixel width : height x pixel height, in lowest terms (720x576 at
// 64:45 gives 16:9). 1:1 for an unknown frame size.
AspectRatio display_aspect(int width, int height, AspectRatio pixel);

}  // namespace tarnwick
