#pragma once

#include <QObject>
#include <functional>
#include <mutex>

namespace tarnwick {

// Hands callbacks from any thread to the UI thread, in the order posted. The UI side closes it
// before its target object dies; callbacks posted after that are dropped, and callbacks still
// queued for the target are dropped by the toolkit when the target is destroyed.
class UiMailbox {
public:
    explicit UiMailbox(QObject* target);
    UiMailbox(const UiMailbox&) = delete;
    UiMailbox& operator=(const UiMailbox&) = delete;

    // Any thread. Queues `callback` to run on the target's thread; false when closed.
    bool post(std::function<void()> callback);
    // UI thread. Idempotent.
    void close();
    bool is_open() const;

private:
    mutable std::mutex mutex_;
    QObject* target_;
};

}  // namespace tarnwick
