#include "tools/version_probe.h"

#include <algorithm>

namespace tarnwick {

namespace {

thread_local SlowProbeNotice* current_notice = nullptr;

// Telling the user is a courtesy: the probe goes on whatever the notice does.
void tell(const std::function<void()>& notice) {
    if (!notice)
        return;
    try {
        notice();
    } catch (...) {
    }
}

}  // namespace

SlowProbeNotice::SlowProbeNotice(std::function<void()> before_retry,
                                 std::function<void()> after_retry)
    : before_retry_(std::move(before_retry)),
      after_retry_(std::move(after_retry)),
      previous_(current_notice) {
    current_notice = this;
}

SlowProbeNotice::~SlowProbeNotice() {
    current_notice = previous_;
}

platform::RunOutcome run_version_probe(const std::string& program,
                                       std::chrono::milliseconds first_limit) {
    platform::RunOutcome outcome = platform::run_to_completion({program, "-version"}, first_limit);
    if (!outcome.timed_out)
        return outcome;
    SlowProbeNotice* notice = current_notice;
    if (notice != nullptr)
        tell(notice->before_retry_);
    outcome = platform::run_to_completion({program, "-version"},
                                          std::max(first_limit, kSlowVersionProbeTime));
    if (notice != nullptr)
        tell(notice->after_retry_);
    return outcome;
}

}  // namespace tarnwick
