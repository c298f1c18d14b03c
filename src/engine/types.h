#pragma once

#include <string>

namespace tarnwick {

// What run_command returns: the child's exit status (or a special code) and its output.
struct CommandResult {
    int returncode = 0;
    std::string output;

    static constexpr int cancelled = -999;
    static constexpr int timed_out = -998;
    static constexpr int failed = -1;
};

struct VideoInfo {
    double duration = 0.0;
    bool has_audio = false;
    int width = 0;
    int height = 0;
    double fps = 30.0;
    // At least one video stream that is moving picture, not a cover image attached to sound.
    bool has_video = false;
};

struct SilentPeriod {
    double start = 0.0;
    double end = 0.0;
    bool operator==(const SilentPeriod&) const = default;
};

struct KeepSegment {
    double start = 0.0;
    double end = 0.0;
    bool operator==(const KeepSegment&) const = default;
};

// How a run ended. `cancelled` is carried as a value: the message may name the output, and a
// path can hold any word ("meeting_cancelled.mp4").
struct ProcessingResult {
    bool success = false;
    std::string message;
    bool cancelled = false;
    // Nothing to cut was found and no output was written (the message says so).
    bool nothing_cut = false;
};

}  // namespace tarnwick
