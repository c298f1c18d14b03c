#include "app/startup/startup_texts.h"

#include <initializer_list>

namespace tarnwick {

namespace {

// Lines joined by "\n", with no line break after the last one.
std::string lines(std::initializer_list<std::string> parts) {
    std::string text;
    bool first = true;
    for (const std::string& part : parts) {
        if (!first) {
            text += '\n';
        }
        text += part;
        first = false;
    }
    return text;
}

bool both(MissingTools missing) {
    return missing == MissingTools::ffmpeg_and_ffprobe;
}

}  // namespace

std::string question_title(MissingTools missing) {
    return both(missing) ? "FFmpeg & ffprobe Required" : "ffprobe Recommended";
}

std::string question_message(MissingTools missing, const std::string& install_dir) {
    if (both(missing)) {
        return lines({
            "Both FFmpeg and ffprobe are required for video processing.",
            "",
            "FFmpeg: Video processing engine",
            "ffprobe: Video analysis tool",
            "",
            "Download size: ~100MB+200MB",
            "Install location: " + install_dir,
            "",
            "What would you like to do?",
        });
    }
    return lines({
        "ffprobe (video analysis tool) is recommended for optimal performance.",
        "",
        "Without ffprobe, the program may have reduced accuracy.",
        "",
        "Download size: ~100MB",
        "Install location: " + install_dir,
        "",
        "What would you like to do?",
    });
}

std::string question_detail() {
    return "Choose YES to download, NO for manual instructions, or CANCEL to exit.";
}

std::string download_splash_message(MissingTools missing) {
    return both(missing) ? "Downloading FFmpeg and ffprobe..." : "Downloading ffprobe...";
}

std::string download_log_line(MissingTools missing) {
    return both(missing) ? "Starting download of FFmpeg and ffprobe..."
                         : "Starting ffprobe download...";
}

std::string tool_name(MissingTools missing) {
    return both(missing) ? "FFmpeg and ffprobe" : "ffprobe";
}

std::string components_name(bool need_ffmpeg, bool need_ffprobe) {
    return need_ffmpeg && need_ffprobe ? "FFmpeg and ffprobe" : "ffprobe";
}

std::string manual_instructions(const std::string& system_family, const std::string& components) {
    if (system_family == "windows") {
        return lines({
            "Manual " + components + " Installation for Windows:",
            "",
            "EASIEST OPTION:",
            "1. Open Command Prompt as Administrator",
            "2. Run: winget install ffmpeg",
            "",
            "ALTERNATIVE:",
            std::string("1. Download from: ") + windows_builds_address,
            "2. Download 'ffmpeg-release-essentials.zip' (includes both)",
            "3. Extract to: C:\\ffmpeg",
            "4. Add C:\\ffmpeg\\bin to your PATH",
            "5. Restart this program",
        });
    }
    if (system_family == "macos") {
        return lines({
            "Manual " + components + " Installation for macOS:",
            "",
            "1. Install Homebrew if needed:",
            std::string("   /bin/bash -c \"$(curl -fsSL ") + homebrew_install_script_address +
                ")\"",
            "",
            "2. Install FFmpeg (includes ffprobe):",
            "   brew install ffmpeg",
            "",
            "3. Restart this program",
        });
    }
    if (system_family == "linux") {
        return lines({
            "Manual " + components + " Installation for Linux:",
            "",
            "Ubuntu/Debian:",
            "  sudo apt update && sudo apt install ffmpeg",
            "",
            "Fedora:",
            "  sudo dnf install ffmpeg",
            "",
            "Arch Linux:",
            "  sudo pacman -S ffmpeg",
            "",
            "Then restart this program",
        });
    }
    return "Please install " + components + " for your operating system.";
}

}  // namespace tarnwick
