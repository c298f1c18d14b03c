#include "app/stop_signals.h"

#include <optional>

#include "app/simple_gui.h"

namespace tarnwick {

StopSignals::StopSignals(SimpleGUI& gui) : gui_(gui), watcher_([this] { watch(); }) {}

StopSignals::~StopSignals() {
    finished_ = true;
    signals_.wake();
    watcher_.join();
}

void StopSignals::watch() {
    int handled = 0;
    while (!finished_) {
        const int requests = signals_.wait(std::nullopt);
        if (finished_)
            break;
        if (requests > handled) {
            handled = requests;
            gui_.request_stop(requests);
        }
    }
}

}  // namespace tarnwick
