#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// The first places where the start-up check looks for the ffprobe that goes with a located
// ffmpeg, in order and without duplicates:
//  1. beside ffmpeg: in the directory of `ffmpeg_path`, or, when the locator gave a bare name,
//     in the directory of the file that the search path runs for that name;
//  2. the ffprobe that the search path runs for the bare name.
std::vector<std::filesystem::path> ffprobe_candidates(const std::string& ffmpeg_path,
                                                      bool running_on_windows);

enum class FfprobeStatus {
    missing,       // nothing exists under any candidate's name
    working,       // a candidate answered "-version" with status 0
    not_working,   // it ran and exited with another status
    not_verified,  // it timed out, could not start, or its mode could not be fixed
};

struct FfprobeVerdict {
    FfprobeStatus status = FfprobeStatus::missing;
    std::filesystem::path path;  // the candidate the status is about (empty when missing)
};

// Probes one existing candidate: outside Windows a file the user may not execute gets mode 0755
// first; then "{candidate} -version" runs with the time-out.
FfprobeStatus probe_ffprobe(const std::filesystem::path& candidate, bool running_on_windows,
                            std::chrono::milliseconds timeout);

// Tries the candidates in order: the first working one wins; when none works, the verdict is
// that of the first candidate that exists.
FfprobeVerdict find_working_ffprobe(const std::vector<std::filesystem::path>& candidates,
                                    bool running_on_windows, std::chrono::milliseconds timeout);

// The ffprobe verdict for a located ffmpeg: the candidates above and then, when none of them
// works, the ffprobe in the install directory, where the installers put it whatever folder
// ffmpeg lies in (so a successful installation is found after the restart). `install_dir` is
// asked only then, so a check that finds ffprobe beside ffmpeg creates no folder; an error it
// throws leaves that place out.
FfprobeVerdict locate_ffprobe(const std::string& ffmpeg_path,
                              const std::function<std::string()>& install_dir,
                              bool running_on_windows, std::chrono::milliseconds timeout);

}  // namespace tarnwick
