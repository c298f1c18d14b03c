#pragma once

#include <filesystem>
#include <string_view>

namespace tarnwick::platform {

// Writes `contents` into a new file beside `path` and renames it over `path` once it is complete
// and flushed, so that readers (and a crash) see either the old file whole or the new one whole.
// The new file gets the replaced file's permission bits, or the usual ones for a new file. When
// `path` is a symbolic link, the file it points to is replaced and the link stays.
// Throws std::filesystem::filesystem_error naming the path and the OS error; the temporary file
// is removed then, and an existing `path` is left untouched.
void write_file_replacing(const std::filesystem::path& path, std::string_view contents);

}  // namespace tarnwick::platform
