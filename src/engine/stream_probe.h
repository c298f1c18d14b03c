#pragma once

#include <optional>
#include <string>

namespace tarnwick {

class VideoProcessor;

// What ffprobe says about the first video stream (cover pictures attached to sound do not count)
// and the first audio stream of a file. A length that the file does not state is negative.
struct StreamFacts {
    bool has_video = false;
    bool has_audio = false;
    double video_duration = -1.0;
    double audio_duration = -1.0;
    double format_duration = -1.0;
    double fps = 0.0;  // the video's r_frame_rate, 0 when unknown
    int audio_sample_rate = 0;
};

// Reads the streams' facts from ffprobe's JSON through the processor's run_command. Nothing when
// the processor has no ffprobe or ffprobe fails on the file.
std::optional<StreamFacts> probe_streams(VideoProcessor& processor, const std::string& path);

// Parses the JSON text of "-show_entries format=duration:stream=..." or of "-show_format
// -show_streams" (surrounding text allowed). Nothing when it is not such a document.
std::optional<StreamFacts> parse_stream_facts(const std::string& ffprobe_output);

}  // namespace tarnwick
