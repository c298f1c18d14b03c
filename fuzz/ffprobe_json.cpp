// The media probe's reading of "ffprobe -print_format json -show_format -show_streams".
#include <cmath>

#include "engine/probe/media_info_parser.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    // These two exceptions are accepted answers to unreadable text; any other one escapes and ends
    // the run. Only finiteness is checked, so a negative duration passes.
    try {
        const tarnwick::VideoInfo info = tarnwick::parse_ffprobe_json(fuzz_text(data, size));
        FUZZ_CHECK(std::isfinite(info.duration));
        FUZZ_CHECK(std::isfinite(info.fps));
    } catch (const tarnwick::InvalidProbeJson&) {
    } catch (const tarnwick::BadProbeDescription&) {
    }
    return 0;
}
