#include "cli/search_path.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tarnwick::cli {

namespace fs = std::filesystem;

std::optional<std::string> resolve_on_search_path(const std::string& name) {
    if (name.empty() || name.find_first_of("/\\") != std::string::npos)
        return std::nullopt;
#ifdef _WIN32
    char buffer[MAX_PATH];
    DWORD length = SearchPathA(nullptr, name.c_str(), ".exe", MAX_PATH, buffer, nullptr);
    if (length == 0 || length >= MAX_PATH)
        return std::nullopt;
    return std::string(buffer, length);
#else
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return std::nullopt;
    std::string dirs = path;
    std::size_t begin = 0;
    while (begin <= dirs.size()) {
        std::size_t end = dirs.find(':', begin);
        if (end == std::string::npos)
            end = dirs.size();
        // An empty entry stands for the current directory.
        std::string dir = end > begin ? dirs.substr(begin, end - begin) : ".";
        fs::path candidate = fs::path(dir) / name;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) {
            return fs::absolute(candidate, ec).lexically_normal().string();
        }
        begin = end + 1;
    }
    return std::nullopt;
#endif
}

}  // namespace tarnwick::cli
