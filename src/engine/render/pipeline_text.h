#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// "segment_000.mp4", "segment_001.mp4", ... ("segment_1234.mp4" past three digits).
std::string segment_file_name(std::size_t index);

// One line of the concat demuxer's list for the clip at `absolute_path`, line break included.
// With `windows`, backslashes become "/" and the line ends in "\r\n"; otherwise the path is kept
// as it is and the line ends in "\n". A single quote in the path is written as '\'' so that the
// demuxer reads the path back unchanged. The demuxer reads its list line by line, so a path that
// holds a line break cannot stand in it: then the line names the clip by its file name alone,
// which the demuxer finds beside the list, where the clips are made.
std::string concat_list_line(std::string_view absolute_path, bool windows);

// One clip of the re-encoding join: its file as handed to ffmpeg, and the length it was cut to.
struct JoinClip {
    std::string path;
    double length = 0.0;
};

// The filter graph that joins the clips in order by re-encoding, as text for ffmpeg's
// -filter_complex_script, so the command line stays short however many clips there are. Each
// clip is opened by a movie source ("movie=filename=...:streams=dv+da", or "amovie" for a
// sound-only join), its sound is cut to the clip's length (AAC stores whole frames of 1024
// samples, and the concat filter would start the next clip after that padding), and one concat
// filter joins them into [outv] and [outa] ([outa] alone without video).
std::string concat_filter_script(const std::vector<JoinClip>& clips, bool has_video);

// "silencedetect=n=-30dB:d=0.5" for "-30dB": every "dB" in the threshold is dropped first.
std::string silence_detect_filter(std::string_view silence_threshold);

std::string success_message(double input_duration, double new_duration, std::size_t clip_count,
                            const std::string& output_path);

std::string no_silence_message();

}  // namespace tarnwick
