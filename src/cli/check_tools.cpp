#include "cli/check_tools.h"

#include <exception>
#include <optional>
#include <ostream>
#include <string>

#include "cli/search_path.h"
#include "engine/video_processor.h"

namespace tarnwick::cli {

namespace {

// "ffmpeg (/usr/bin/ffmpeg on PATH)" for a bare name, the path itself otherwise.
std::string describe(const std::string& tool) {
    if (auto resolved = resolve_on_search_path(tool))
        return tool + " (" + *resolved + " on PATH)";
    return tool;
}

}  // namespace

int check_tools(std::ostream& out, std::ostream& err) {
    // The engine runs the same search as before every processing run and logs what it found
    // ("Using FFmpeg from: ...", "Using FFprobe from: ..." or the ffprobe warning).
    std::optional<std::string> ffmpeg;
    std::optional<std::string> ffprobe;
    try {
        VideoProcessor processor([&out](const std::string& line) { out << line << '\n'; });
        ffmpeg = processor.ffmpeg_executable();
        ffprobe = processor.ffprobe_executable();
    } catch (const std::exception& error) {
        err << error.what() << '\n';
    }

    out << '\n';
    if (!ffmpeg) {
        out << "ffmpeg:  not found\n"
            << "ffprobe: not searched (it is looked for beside ffmpeg)\n";
        return 1;
    }
    out << "ffmpeg:  found: " << describe(*ffmpeg) << '\n';
    if (ffprobe) {
        out << "ffprobe: found: " << describe(*ffprobe) << '\n';
    } else {
        out << "ffprobe: not found (runs fall back to ffmpeg to read media facts)\n";
    }
    out.flush();
    return 0;
}

}  // namespace tarnwick::cli
