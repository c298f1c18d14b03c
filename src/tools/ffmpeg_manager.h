#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/log_sink.h"

namespace tarnwick {

// Locating, downloading and installing the FFmpeg tools. A set of static operations without
// data; the OS facts come from platform::current_os_facts() so tests can run every family.
class FFmpegManager {
public:
    FFmpegManager() = delete;

    // "windows", "macos", "linux", or the OS's own name in lower case.
    static std::string _get_system_info();
    // The install directory; creates the per-user folder when it is the one chosen.
    // Throws std::filesystem::filesystem_error when it cannot be created.
    static std::string get_install_dir();
    // "ffmpeg" or "ffmpeg.exe" when a working ffmpeg starts under that bare name.
    // Start errors other than "not found"/"permission denied" are thrown (std::system_error).
    static std::optional<std::string> _find_ffmpeg_in_path();
    static std::vector<std::string> _get_common_install_paths();
    static std::optional<std::string> get_ffmpeg_path();
    static bool check_ffmpeg();

    static bool download_ffmpeg(LogCallback log_callback = {});
    static bool ensure_ffprobe(LogCallback log_callback = {});
};

}  // namespace tarnwick
