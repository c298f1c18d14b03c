// The media probe's fallback: what "ffmpeg -i NAME -f null -" prints. The first line of the input
// is the file name, the rest ffmpeg's text.
#include <cmath>

#include "engine/probe/media_info_parser.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const auto [name, text] = first_line_and_rest(fuzz_text(data, size));
    const tarnwick::VideoInfo info = tarnwick::parse_ffmpeg_diagnostics(text, name);
    FUZZ_CHECK(std::isfinite(info.duration) && info.duration >= 0.0);
    FUZZ_CHECK(std::isfinite(info.fps) && info.fps >= 0.0);
    FUZZ_CHECK(info.width >= 0 && info.height >= 0);
    if (const auto time = tarnwick::last_progress_time(text))
        FUZZ_CHECK(std::isfinite(*time) && *time >= 0.0);
    return 0;
}
