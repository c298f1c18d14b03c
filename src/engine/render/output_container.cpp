#include "engine/render/output_container.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace tarnwick {

namespace {

struct Container {
    std::string_view extension;
    bool holds_video;
};

// The containers whose H.264 and AAC the renders write and can measure afterwards: MP4 and
// QuickTime state each stream's length, Matroska and FLV are measured from their packets. AVI
// and ASF (.wmv) take the two codecs too, but state lengths that miss the content by several
// frames, and WebM holds neither codec.
constexpr std::array<Container, 7> kContainers = {{
    {".mp4", true},
    {".m4v", true},
    {".mov", true},
    {".mkv", true},
    {".flv", true},
    {".m4a", false},
    {".mka", false},
}};

// The extension of the path's last component, lower case, with its dot; empty without one.
std::string extension_of(const std::string& path) {
    const std::size_t name = path.find_last_of("/\\");
    const std::string_view file =
        std::string_view(path).substr(name == std::string::npos ? 0 : name + 1);
    const std::size_t dot = file.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    std::string extension(file.substr(dot));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

}  // namespace

std::optional<std::string> output_container_problem(const std::string& output_path,
                                                    bool has_video) {
    const std::string extension = extension_of(output_path);
    const bool fits = std::any_of(kContainers.begin(), kContainers.end(), [&](const Container& c) {
        return c.extension == extension && (c.holds_video || !has_video);
    });
    if (fits)
        return std::nullopt;
    std::string what =
        extension.empty() ? "a file without an extension" : "a " + extension + " file";
    std::string choices =
        has_video ? ".mp4, .mov, .mkv, .m4v or .flv" : ".mp4, .m4a, .mov, .mkv, .mka, .m4v or .flv";
    return "Cannot write " + output_path + ": the output is " +
           (has_video ? "H.264 video with AAC sound" : "AAC sound") +
           ", which this program writes into " + choices + " files, not into " + what + ".";
}

}  // namespace tarnwick
