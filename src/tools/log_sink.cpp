#include "tools/log_sink.h"

#include <cstdio>

namespace tarnwick {

void log_to_stdout(const std::string& line) {
    // One write per line, so that lines logged from two threads never interleave.
    std::string text = line + '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace tarnwick
