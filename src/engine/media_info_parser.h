#pragma once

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

// Reads the facts out of the diagnostic text ffmpeg prints while reading a file ("Duration:
// H:M:S.ss", "Audio:", "{w}x{h}", "{rate} fps"); the defaults stand where the text is silent.
// Linear in the text's length and without recursion, so megabytes of progress lines are fine.
VideoInfo parse_ffmpeg_diagnostics(std::string_view text);

// The first `count` characters (UTF-8 code points) of `text`.
std::string first_characters(std::string_view text, std::size_t count);

}  // namespace tarnwick
