/*
 * Describes a media file by running ffprobe when its path is set, or else by letting ffmpeg read
 * the file and parsing its diagnostics. get_video_info keeps only the VideoInfo of that
 * description. Probe failures are logged and come back as an empty optional.
 */
#include <exception>

#include "engine/media_path_argument.h"
#include "engine/number_text.h"
#include "engine/probe/media_info_parser.h"
#include "engine/video_processor.h"

namespace tarnwick {

std::optional<VideoInfo> VideoProcessor::get_video_info(const std::string& video_path) {
    std::optional<MediaDescription> description = describe_media(video_path);
    if (!description)
        return std::nullopt;
    return description->info;
}

std::optional<VideoProcessor::MediaDescription> VideoProcessor::describe_media(
    const std::string& video_path) {
    std::string error_text;
    const std::string file_argument = media_path_argument(video_path);
    try {
        // No ffprobe, a non-zero exit and output that is not JSON all fall through to ffmpeg
        // below.
        if (ffprobe_path) {
            const CommandResult probe =
                run_command({*ffprobe_path, "-v", "quiet", "-print_format", "json", "-show_format",
                             "-show_streams", file_argument});
            if (probe.returncode == 0) {
                try {
                    // BadProbeDescription passes the inner handler: JSON with wrong members ends
                    // in the outer catch and gives nothing, without trying ffmpeg.
                    VideoInfo info = parse_ffprobe_json(probe.output);
                    return MediaDescription{info, parse_stream_facts(probe.output)};
                } catch (const InvalidProbeJson&) {
                    log("Invalid JSON from ffprobe: " + first_characters(probe.output, 100));
                }
            }
        }

        log("Using ffmpeg fallback for video info...");
        // The null muxer discards what is decoded; the return code is not consulted, only the
        // text.
        const CommandResult decode =
            run_command({ffmpeg_path, "-i", file_argument, "-f", "null", "-"});
        const VideoInfo info = parse_ffmpeg_diagnostics(decode.output, video_path);
        log("Fallback video info: " + fixed(info.duration, 2) +
            "s, Audio: " + (info.has_audio ? "True" : "False"));
        return MediaDescription{info, std::nullopt};
    } catch (const std::exception& e) {
        error_text = e.what();
    } catch (...) {
        error_text = "unknown error";
    }
    // Outside the try: a log sink that fails here is the caller's failure to report.
    log("Error getting video info: " + error_text);
    return std::nullopt;
}

}  // namespace tarnwick
