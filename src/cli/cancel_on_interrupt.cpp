#include "cli/cancel_on_interrupt.h"

#include <chrono>
#include <optional>

#include "cli/interrupt_signals.h"
#include "engine/video_processor.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tarnwick::cli {

void detach_standard_input() {
#ifndef _WIN32
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0)
        return;
    if (null_fd != STDIN_FILENO) {
        dup2(null_fd, STDIN_FILENO);  // dup2 clears close-on-exec on the copy
        close(null_fd);
    }
#endif
}

CancelOnInterrupt::CancelOnInterrupt(VideoProcessor& processor, InterruptSignals& signals,
                                     std::function<void()> announce)
    : processor_(processor),
      signals_(signals),
      announce_(std::move(announce)),
      thread_([this] { watch(); }) {}

CancelOnInterrupt::~CancelOnInterrupt() {
    finished_ = true;
    signals_.wake();
    thread_.join();
}

void CancelOnInterrupt::watch() {
    using namespace std::chrono_literals;
    bool cancelling = false;
    bool child_seen = false;  // a tool was running at the last look
    while (!finished_) {
        int interrupts = signals_.wait(cancelling ? std::optional<std::chrono::milliseconds>(50ms)
                                                  : std::nullopt);
        if (finished_)
            break;
        if (interrupts == 0)
            continue;
        if (!cancelling) {
            cancelling = true;
            if (announce_)
                announce_();
            // Looked at before the cancel: a tool that starts right after it is a new one.
            child_seen = processor_.has_current_process();
            processor_.cancel();
            continue;
        }
        bool child = processor_.has_current_process();
        if (!processor_.is_cancel_requested() || (child && !child_seen))
            processor_.cancel();
        child_seen = child;
    }
}

}  // namespace tarnwick::cli
