// The stream facts of "ffprobe -show_entries ..." (and of -show_streams), which the output checks
// rely on.
#include <cmath>
#include <string>

#include "engine/probe/stream_probe.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const auto facts = tarnwick::parse_stream_facts(std::string(fuzz_text(data, size)));
    if (facts) {
        FUZZ_CHECK(std::isfinite(facts->video_duration) && std::isfinite(facts->audio_duration));
        FUZZ_CHECK(std::isfinite(facts->format_duration));
        FUZZ_CHECK(std::isfinite(facts->fps) && facts->fps >= 0.0);
        FUZZ_CHECK(facts->audio_sample_rate >= 0);
    }
    return 0;
}
