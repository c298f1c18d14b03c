#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "engine/video_processor.h"

namespace tarnwick::test {

// An engine whose commands can be run with short limits, to reach the time-out paths quickly.
class LimitedProcessor : public VideoProcessor {
public:
    using VideoProcessor::VideoProcessor;

    CommandResult run_within(const std::vector<std::string>& cmd, bool capture_output,
                             std::chrono::milliseconds time_limit,
                             std::chrono::milliseconds termination_grace) {
        return _run_command_within(cmd, capture_output, {time_limit, termination_grace});
    }
};

}  // namespace tarnwick::test
