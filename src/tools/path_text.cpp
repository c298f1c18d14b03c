#include "tools/path_text.h"

namespace tarnwick {

namespace {

bool is_separator(char c, bool windows) {
    return c == '/' || (windows && c == '\\');
}

// The drive or UNC share at the start of a Windows path ("C:", "\\server\share"), else empty.
std::size_t windows_prefix_length(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':')
        return 2;
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    if (path.size() >= 3 && sep(path[0]) && sep(path[1]) && !sep(path[2])) {
        std::size_t server_end = path.find_first_of("/\\", 2);
        if (server_end == std::string_view::npos)
            return path.size();
        std::size_t share_end = path.find_first_of("/\\", server_end + 1);
        return share_end == std::string_view::npos ? path.size() : share_end;
    }
    return 0;
}

}  // namespace

std::string join_path_text(std::initializer_list<std::string_view> parts, bool windows) {
    const char separator = windows ? '\\' : '/';
    std::string result;
    for (std::string_view part : parts) {
        if (!result.empty() && !is_separator(result.back(), windows) &&
            !(windows && result.size() == 2 && result[1] == ':')) {
            result += separator;
        }
        result += part;
    }
    return result;
}

std::string directory_part(std::string_view path, bool windows) {
    std::size_t prefix = windows ? windows_prefix_length(path) : 0;
    std::string_view drive = path.substr(0, prefix);
    std::string_view rest = path.substr(prefix);

    std::size_t last = std::string_view::npos;
    for (std::size_t i = rest.size(); i > 0; --i) {
        if (is_separator(rest[i - 1], windows)) {
            last = i - 1;
            break;
        }
    }
    std::string_view head =
        last == std::string_view::npos ? std::string_view{} : rest.substr(0, last + 1);
    std::size_t end = head.size();
    while (end > 0 && is_separator(head[end - 1], windows))
        --end;
    if (end > 0)
        head = head.substr(0, end);  // a head made only of separators is the root
    return std::string(drive) + std::string(head);
}

}  // namespace tarnwick
