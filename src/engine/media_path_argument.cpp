#include "engine/media_path_argument.h"

#include <cctype>

#include "platform/utf8_path.h"

namespace tarnwick {

namespace {

bool is_drive_letter_path(std::string_view path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// Whether the tools could take the name for something other than a local file. Deliberately
// broader than their own test (any ':' before the first separator counts), since the prefix is
// harmless where it is not needed.
bool needs_file_prefix(std::string_view path, bool windows) {
    if (path.empty())
        return false;
    if (path.front() == '-')
        return true;
    const std::size_t colon = path.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::size_t separator = path.find_first_of(windows ? "/\\" : "/");
    if (separator != std::string_view::npos && separator < colon)
        return false;
    return !(windows && colon == 1 && is_drive_letter_path(path));
}

}  // namespace

std::string media_path_argument(std::string_view path, bool windows) {
    if (needs_file_prefix(path, windows))
        return "file:" + std::string(path);
    return std::string(path);
}

std::string media_path_argument(std::string_view path) {
#ifdef _WIN32
    return media_path_argument(path, true);
#else
    return media_path_argument(path, false);
#endif
}

std::string media_file_argument(const std::filesystem::path& path) {
    return media_path_argument(platform::path_to_utf8(path));
}

}  // namespace tarnwick
