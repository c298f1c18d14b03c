#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// The one way this program turns text into a file-system path and back. All text in the program
// is UTF-8; a std::filesystem::path holds the OS's own form (bytes on POSIX, UTF-16 on Windows).
// Never build a path from a std::string directly nor call .string() on one: on Windows both go
// through the ANSI code page and mangle every name outside it.

// Throws std::invalid_argument on Windows when `text` is not valid UTF-8. On POSIX the bytes are
// taken as they are (a file name there is any byte string).
std::filesystem::path path_from_utf8(std::string_view text);

// Throws std::invalid_argument on Windows when the path holds unpaired UTF-16 surrogates.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace tarnwick::platform
