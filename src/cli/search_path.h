#pragma once

#include <optional>
#include <string>

namespace tarnwick::cli {

// Where a bare program name such as "ffmpeg" resolves to: the first executable file of that name
// along PATH (on Windows, the system's own search with ".exe" added). Nothing when not found or
// when `name` already contains a directory part.
std::optional<std::string> resolve_on_search_path(const std::string& name);

}  // namespace tarnwick::cli
