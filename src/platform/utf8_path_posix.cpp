#include "platform/utf8_path.h"

namespace tarnwick::platform {

// std::u8string is the portable spelling of "this is UTF-8": the standard library converts it to
// the native form without the code page (on POSIX it is copied as it is).
std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace tarnwick::platform
