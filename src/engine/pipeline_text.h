#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// "[0:v][0:a][1:v][1:a]concat=n=2:v=1:a=1[outv][outa]" for two clips.
std::string concat_filter_text(std::size_t clip_count);

// "silencedetect=n=-30dB:d=0.5" for "-30dB": every "dB" in the threshold is dropped first.
std::string silence_detect_filter(std::string_view silence_threshold);

std::string success_message(double input_duration, double new_duration, std::size_t clip_count,
                            const std::string& output_path);

std::string no_silence_message();

}  // namespace tarnwick
