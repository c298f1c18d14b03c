#pragma once

#include <optional>
#include <string>

namespace tarnwick::cli {

// Where a bare program name such as "ffmpeg" resolves to, as an absolute path: the file that
// starting the name runs (on POSIX the first executable file of that name along PATH; on Windows
// the application directory, the current directory, the system folders, then PATH, with ".exe"
// added). Nothing when not found or when `name` already contains a directory part.
std::optional<std::string> resolve_on_search_path(const std::string& name);

}  // namespace tarnwick::cli
