#pragma once

#include <filesystem>

namespace tarnwick::platform {

// Windows' file functions refuse a path of 260 characters or more (248 for a folder) unless it is
// given in its extended form: absolute, with "\\?\" before it ("\\?\UNC\server\share\..." for a
// share), which reaches up to 32767 characters. The temporary file beside an output adds about
// 20 characters to the output's name, so an output near that limit needs it.

// `path` in its extended form on Windows (already extended paths stay as they are); unchanged
// elsewhere, where no such limit exists.
std::filesystem::path extended_path(const std::filesystem::path& path);

// extended_path() for a path that the plain form cannot reach, else `path` unchanged: the plain
// form is what users and the tools' logs show.
std::filesystem::path long_path(const std::filesystem::path& path);

}  // namespace tarnwick::platform
