#include "cli/search_path.h"

#include <filesystem>
#include <system_error>

#include "platform/process.h"
#include "platform/utf8_path.h"

namespace tarnwick::cli {

std::optional<std::string> resolve_on_search_path(const std::string& name) {
    if (name.empty() || name.find_first_of("/\\") != std::string::npos)
        return std::nullopt;
    // The file the engine's own start of that name runs: the same search, so what is shown is
    // what runs.
    std::optional<std::string> found = platform::find_program_in_path(name);
    if (!found)
        return std::nullopt;
    const std::filesystem::path path = platform::path_from_utf8(*found);
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return platform::path_to_utf8(ec ? path : absolute.lexically_normal());
}

}  // namespace tarnwick::cli
