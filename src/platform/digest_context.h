#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/checksum.h"

namespace tarnwick::platform {

// One digest being computed, by the system's own means: OpenSSL on POSIX, BCrypt on Windows.
// Every step throws std::runtime_error naming the digest when the system refuses it.
class DigestContext {
public:
    explicit DigestContext(DigestKind kind);
    ~DigestContext();
    DigestContext(const DigestContext&) = delete;
    DigestContext& operator=(const DigestContext&) = delete;

    void update(const char* data, std::size_t size);
    // The digest's bytes; the context is used up.
    std::vector<unsigned char> finish();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwick::platform
