#include <system_error>

#include "platform/line_breaks.h"
#include "platform/process.h"

namespace tarnwick::platform {

void LineBreakNormalizer::append(std::string_view bytes, std::string& out) {
    out.reserve(out.size() + bytes.size());
    for (char c : bytes) {
        if (c == '\n' && after_cr_) {
            after_cr_ = false;  // the LF of a CRLF pair: the CR already gave the line break
            continue;
        }
        after_cr_ = c == '\r';
        out += after_cr_ ? '\n' : c;
    }
}

ChildProcess::StartResult ChildProcess::start(const std::vector<std::string>& argv,
                                              OutputMode mode) {
    return start(argv, mode, OutputSink());
}

std::string normalize_line_breaks(std::string_view bytes) {
    std::string out;
    LineBreakNormalizer normalizer;
    normalizer.append(bytes, out);
    return out;
}

RunOutcome run_to_completion(const std::vector<std::string>& argv,
                             std::chrono::milliseconds timeout) {
    RunOutcome outcome;
    auto started = ChildProcess::start(argv, OutputMode::capture);
    if (!started.child) {
        outcome.start_error = started.error;
        return outcome;
    }
    ChildProcess& child = *started.child;
    std::optional<int> status = child.wait_for(timeout);
    if (!status) {
        // kill() finds nothing to kill when the child has ended by itself and only the drain of
        // pipes that a grandchild still holds has run out of time: that is no time-out.
        outcome.timed_out = child.kill();
        // A killed child ends at once; the loop only guards against a slow reaper.
        while (!status)
            status = child.wait_for(std::chrono::seconds(1));
    }
    outcome.exit_status = *status;
    outcome.out = child.stdout_text();
    outcome.err = child.stderr_text();
    return outcome;
}

}  // namespace tarnwick::platform
