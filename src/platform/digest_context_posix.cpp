#include <openssl/evp.h>

#include <stdexcept>

#include "platform/digest_context.h"

namespace tarnwick::platform {

struct DigestContext::Impl {
    EVP_MD_CTX* context = nullptr;
    DigestKind kind = DigestKind::sha256;

    ~Impl() { EVP_MD_CTX_free(context); }

    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error(digest_name(kind) + " " + what);
    }
};

DigestContext::DigestContext(DigestKind kind) : impl_(std::make_unique<Impl>()) {
    impl_->kind = kind;
    impl_->context = EVP_MD_CTX_new();
    const EVP_MD* algorithm = kind == DigestKind::sha256 ? EVP_sha256() : EVP_md5();
    if (impl_->context == nullptr || EVP_DigestInit_ex(impl_->context, algorithm, nullptr) != 1) {
        impl_->fail("is not available");
    }
}

DigestContext::~DigestContext() = default;

void DigestContext::update(const char* data, std::size_t size) {
    if (EVP_DigestUpdate(impl_->context, data, size) != 1)
        impl_->fail("failed");
}

std::vector<unsigned char> DigestContext::finish() {
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(impl_->context, digest.data(), &length) != 1)
        impl_->fail("failed");
    digest.resize(length);
    return digest;
}

}  // namespace tarnwick::platform
