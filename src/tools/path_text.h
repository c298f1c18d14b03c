#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tarnwick {

// Paths handled as plain text, in the style of one OS family, so that the Windows forms can be
// built and checked on any machine. `windows` chooses backslashes (and accepts "/" as well when
// reading); otherwise "/" is the only separator.

// Joins the parts with the separator. An empty leading part adds nothing (the result is
// relative); no separator is added after a part that already ends with one, nor after a bare
// Windows drive ("C:").
std::string join_path_text(std::initializer_list<std::string_view> parts, bool windows);

// Everything before the last separator, with trailing separators removed; the root (or, on
// Windows, the drive root or UNC share) stays itself. Empty for a name without a directory part.
std::string directory_part(std::string_view path, bool windows);

}  // namespace tarnwick
