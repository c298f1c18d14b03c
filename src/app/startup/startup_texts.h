#pragma once

#include <string>

namespace tarnwick {

// The two situations in which the start-up check has to ask the user.
enum class MissingTools { ffmpeg_and_ffprobe, ffprobe_only };

std::string question_title(MissingTools missing);
// The question's message, lines joined by "\n"; `install_dir` is where a download would go.
std::string question_message(MissingTools missing, const std::string& install_dir);
// The line under the message.
std::string question_detail();
std::string download_splash_message(MissingTools missing);
std::string download_log_line(MissingTools missing);
// "FFmpeg and ffprobe" or "ffprobe": in the success and failure lines and the dialogs.
std::string tool_name(MissingTools missing);

// "FFmpeg and ffprobe" when both are needed, "ffprobe" otherwise.
std::string components_name(bool need_ffmpeg, bool need_ffprobe);
// The manual installation text for a system family ("windows", "macos", "linux" or another).
std::string manual_instructions(const std::string& system_family, const std::string& components);

// Where the Windows instructions send the user for a build, and the Homebrew install script.
inline constexpr const char* windows_builds_address =
    "https://ffmpeg.org/download.html#build-windows";
inline constexpr const char* homebrew_install_script_address =
    "https://raw.githubusercontent.com/Homebrew/install/HEAD/install.sh";

}  // namespace tarnwick
