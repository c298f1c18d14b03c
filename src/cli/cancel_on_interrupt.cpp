#include "cli/cancel_on_interrupt.h"

#include <chrono>
#include <optional>

#include "engine/video_processor.h"
#include "platform/interrupt_signals.h"

namespace tarnwick::cli {

const char* interrupt_notice(int interrupts) {
    return interrupts < 2 ? "Interrupted: cancelling (press Ctrl-C again to quit at once)..."
                          : "Interrupted again: quitting at once.";
}

CancelOnInterrupt::CancelOnInterrupt(VideoProcessor& processor, platform::InterruptSignals& signals,
                                     std::function<void(int)> announce)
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
    int handled = 0;  // interrupts acted on: 0, 1 (cancelling) or 2 (killing)
    while (!finished_) {
        const int interrupts = signals_.wait(handled > 0 ? std::optional(50ms) : std::nullopt);
        if (finished_)
            break;
        if (interrupts == 0)
            continue;
        if (handled == 0) {
            handled = 1;
            if (announce_)
                announce_(1);
            processor_.cancel_run();
        }
        if (interrupts >= 2 && handled < 2) {
            handled = 2;
            if (announce_)
                announce_(2);
            processor_.kill_run();
        }
        if (!processor_.is_cancel_requested())
            handled == 2 ? processor_.kill_run() : processor_.cancel_run();
    }
}

}  // namespace tarnwick::cli
