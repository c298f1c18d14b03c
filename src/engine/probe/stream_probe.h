#pragma once

#include <optional>
#include <string>

#include "engine/probe/frame_rate.h"
#include "engine/probe/pixel_shape.h"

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
    FrameRate frame_rate{};          // the video's r_frame_rate as a fraction; unknown when absent
    FrameRate average_frame_rate{};  // its avg_frame_rate; differs from frame_rate when variable
    int width = 0;                   // the video's frame size in pixels, 0 when unknown
    int height = 0;
    AspectRatio pixel_aspect{};  // its sample_aspect_ratio; square when it states none
    int audio_channels = 0;
    std::string timecode{};  // the start timecode the file states ("01:00:00;00"), if any
    int video_index = -1;    // the two streams' indexes in the file, -1 when unknown
    int audio_index = -1;
    // The lengths were measured from the packets, the container stating none (see
    // measure_missing_lengths): the sound's then includes the AAC encoder's start-up frame.
    bool lengths_from_packets = false;
    // Where the sound begins on ffmpeg's timeline (its start time after the file's own): later
    // than 0 when the picture begins first. Last, so that positional initialisers stay valid.
    double audio_start = 0.0;
};

// Reads the streams' facts from ffprobe's JSON through the processor's run_command; `path` reaches
// ffprobe as the local file it names (media_path_argument). Nothing when the processor has no
// ffprobe or ffprobe fails on the file.
std::optional<StreamFacts> probe_streams(VideoProcessor& processor, const std::string& path);

// Fills in the lengths that `facts` lacks, because the container states none (Matroska, FLV,
// WebM), from the file's packets: each stream lasts from its earliest time stamp to the end of its
// last packet. ffprobe reads only the first and the last seconds of the file for it. Leaves
// `facts` as it is when every length is known or ffprobe fails.
void measure_missing_lengths(VideoProcessor& processor, const std::string& path,
                             StreamFacts& facts);

// probe_streams, then measure_missing_lengths: the facts of a file this program has written.
std::optional<StreamFacts> probe_written_streams(VideoProcessor& processor,
                                                 const std::string& path);

// Applies ffprobe's compact packet listing ("packet|stream_index=0|pts_time=...|dts_time=...|
// duration_time=...") to the lengths that `facts` lacks.
void apply_packet_lengths(const std::string& packet_listing, StreamFacts& facts);

// Parses the JSON text of "-show_entries format=duration:stream=..." or of "-show_format
// -show_streams" (surrounding text allowed). Nothing when it is not such a document.
std::optional<StreamFacts> parse_stream_facts(const std::string& ffprobe_output);

}  // namespace tarnwick
