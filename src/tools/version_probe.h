#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/process.h"

namespace tarnwick {

// How long a tool may take to answer "-version", and how long it gets when it is tried once more.
inline constexpr std::chrono::milliseconds kVersionProbeTime{2000};
inline constexpr std::chrono::milliseconds kSlowVersionProbeTime{20000};

// Runs "{program} -version" with both streams captured and kills it at `first_limit`. A tool that
// ran out of that time is started once more and given kSlowVersionProbeTime (or `first_limit`,
// when that is longer): on a busy machine, or while a virus scanner takes its first look at a new
// ffmpeg.exe, a working tool can take seconds to answer, and it must not count as missing. Before
// that second try the thread's SlowProbeNotice is called. Start errors are reported as
// run_to_completion reports them; errors while waiting throw std::system_error.
platform::RunOutcome run_version_probe(const std::string& program,
                                       std::chrono::milliseconds first_limit = kVersionProbeTime);

// While it exists, `before_retry` runs on this thread each time a probe that ran out of time is
// about to be tried again, and `after_retry` once that try has ended, so that a window can say
// what it is waiting for meanwhile. The innermost one counts.
class SlowProbeNotice {
public:
    explicit SlowProbeNotice(std::function<void()> before_retry,
                             std::function<void()> after_retry = {});
    ~SlowProbeNotice();
    SlowProbeNotice(const SlowProbeNotice&) = delete;
    SlowProbeNotice& operator=(const SlowProbeNotice&) = delete;

private:
    friend platform::RunOutcome run_version_probe(const std::string&, std::chrono::milliseconds);
    std::function<void()> before_retry_;
    std::function<void()> after_retry_;
    SlowProbeNotice* previous_;
};

}  // namespace tarnwick
