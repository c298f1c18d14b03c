#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick {

// The text to hand ffmpeg or ffprobe for a local file so that they open exactly that file,
// whatever its name looks like. They read a leading '-' as an option and "word:" as a protocol
// ("file:", "pipe:1", "http:x", "concat:a|b"); on Windows a drive letter ("C:") is the exception.
// Such names get the "file:" prefix, which makes the rest a plain local path; every other name
// is returned unchanged, so the command lines of ordinary names stay as they are.
// `windows` chooses the rules of the Windows builds of the tools (drive letters, '\\').
std::string media_path_argument(std::string_view path, bool windows);

// The same for the tools of the system this program runs on.
std::string media_path_argument(std::string_view path);

// The same for a path (its UTF-8 text).
std::string media_file_argument(const std::filesystem::path& path);

}  // namespace tarnwick
