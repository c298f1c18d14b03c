// The "-progress pipe:1" reports that drive the progress line.
#include <cmath>
#include <string>

#include "engine/progress_runner.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const double seconds = tarnwick::last_progress_seconds(std::string(fuzz_text(data, size)));
    FUZZ_CHECK(std::isfinite(seconds));
    FUZZ_CHECK(seconds >= 0.0 || seconds == -1.0);
    return 0;
}
