#include "app/ui_mailbox.h"

#include <QMetaObject>

namespace tarnwick {

UiMailbox::UiMailbox(QObject* target) : target_(target) {}

bool UiMailbox::post(std::function<void()> callback) {
    // The lock is held while posting so that close() cannot return while a post to the target
    // is under way; after close() returns the target may be destroyed.
    std::lock_guard lock(mutex_);
    if (target_ == nullptr) {
        return false;
    }
    return QMetaObject::invokeMethod(target_, std::move(callback), Qt::QueuedConnection);
}

void UiMailbox::close() {
    std::lock_guard lock(mutex_);
    target_ = nullptr;
}

bool UiMailbox::is_open() const {
    std::lock_guard lock(mutex_);
    return target_ != nullptr;
}

}  // namespace tarnwick
