#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/types.h"

namespace tarnwick {

// The text is not one JSON document (ffprobe wrote something else, or more than the document).
class InvalidProbeJson : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The document is JSON but not the description expected (a "duration" that is not a number,
// a frame rate with more than one "/", members of the wrong kind).
class BadProbeDescription : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads ffprobe's "-print_format json -show_format -show_streams" output. Throws
// InvalidProbeJson or BadProbeDescription.
VideoInfo parse_ffprobe_json(std::string_view text);

// Reads the facts out of the diagnostic text ffmpeg prints while reading the file it was given as
// `input_name` (the argument after "-i", as passed). Only ffmpeg's own lines count, never text
// that comes from the file (titles, comments, chapter names, language tags) or from its name:
// - the duration from the one line "  Duration: H:M:S.ss[, start: S][, bitrate: B]"; when the
//   text holds more than one line of that form, the file forged one and the duration stays 0;
// - "Audio", "Video", the frame size and "{rate} fps" from the stream lines of input #0
//   ("  Stream #0:N[0x..](lang): Video: codec, ..., 160x120 [SAR 1:1 DAR 4:3], ..., 25 fps, ...");
//   the first video stream that is not a cover picture ("(attached pic)") gives size and rate.
// The defaults stand where the text is silent. Linear in the text's length and without
// recursion, so megabytes of progress lines are fine.
VideoInfo parse_ffmpeg_diagnostics(std::string_view text, std::string_view input_name);

// The time that ffmpeg's last progress line reports ("size=N/A time=00:00:20.01 bitrate=N/A
// speed=...", or "frame=  500 ... time=..."): how far it got through the input. Progress lines
// come after every description of the input, so the last one is ffmpeg's own. Nothing when the
// text has none.
std::optional<double> last_progress_time(std::string_view text);

// The first `count` characters (UTF-8 code points) of `text`.
std::string first_characters(std::string_view text, std::size_t count);

}  // namespace tarnwick
