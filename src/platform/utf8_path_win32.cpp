#include "platform/win32_text.h"
// win32_text.h brings in <windows.h> first.
#include "platform/utf8_path.h"

namespace tarnwick::platform {

// A path holds UTF-16 here. The standard library's own conversions of std::string go through the
// ANSI code page, and its UTF-8 ones replace bad text silently; these report it.
std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(win32::to_wide(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    return win32::to_utf8(path.native());
}

}  // namespace tarnwick::platform
