#include "platform/owner_lock.h"

#include <utility>

namespace tarnwick::platform {

OwnerLock::~OwnerLock() {
    release();
}

OwnerLock::OwnerLock(OwnerLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), path_(std::move(other.path_)) {}

OwnerLock& OwnerLock::operator=(OwnerLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, kNone);
        path_ = std::move(other.path_);
    }
    return *this;
}

}  // namespace tarnwick::platform
