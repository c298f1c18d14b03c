#include "platform/win32_text.h"
// win32_text.h brings in <windows.h> first.
#include <bcrypt.h>

#include <cstdio>
#include <stdexcept>

#include "platform/digest_context.h"

namespace tarnwick::platform {

struct DigestContext::Impl {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    DigestKind kind = DigestKind::sha256;

    ~Impl() {
        if (hash != nullptr)
            ::BCryptDestroyHash(hash);
        if (algorithm != nullptr)
            ::BCryptCloseAlgorithmProvider(algorithm, 0);
    }

    // BCrypt reports an NTSTATUS (negative on failure), shown as its number.
    void check(NTSTATUS status, const char* what) const {
        if (status < 0) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
            throw std::runtime_error(digest_name(kind) + " " + what + " (NTSTATUS " + code + ")");
        }
    }
};

DigestContext::DigestContext(DigestKind kind) : impl_(std::make_unique<Impl>()) {
    impl_->kind = kind;
    const wchar_t* name =
        kind == DigestKind::sha256 ? BCRYPT_SHA256_ALGORITHM : BCRYPT_MD5_ALGORITHM;
    impl_->check(::BCryptOpenAlgorithmProvider(&impl_->algorithm, name, nullptr, 0),
                 "is not available");
    impl_->check(::BCryptCreateHash(impl_->algorithm, &impl_->hash, nullptr, 0, nullptr, 0, 0),
                 "is not available");
}

DigestContext::~DigestContext() = default;

void DigestContext::update(const char* data, std::size_t size) {
    while (size > 0) {
        const ULONG chunk = static_cast<ULONG>(size > 0x40000000 ? 0x40000000 : size);
        impl_->check(::BCryptHashData(impl_->hash,
                                      reinterpret_cast<PUCHAR>(const_cast<char*>(data)), chunk, 0),
                     "failed");
        data += chunk;
        size -= chunk;
    }
}

std::vector<unsigned char> DigestContext::finish() {
    DWORD length = 0;
    ULONG written = 0;
    impl_->check(::BCryptGetProperty(impl_->algorithm, BCRYPT_HASH_LENGTH,
                                     reinterpret_cast<PUCHAR>(&length), sizeof length, &written, 0),
                 "failed");
    std::vector<unsigned char> digest(length);
    impl_->check(::BCryptFinishHash(impl_->hash, digest.data(), length, 0), "failed");
    return digest;
}

}  // namespace tarnwick::platform
