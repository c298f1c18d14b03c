// The stand-in for the downloads in a build without curl, libarchive and OpenSSL
// (TARNWICK_WITH_DOWNLOADS=OFF): every call fails with a message saying so.
#include <stdexcept>

#include "platform/archive.h"
#include "platform/digest_context.h"
#include "platform/https_download.h"

namespace tarnwick::platform {

namespace {

const std::string kNotBuilt = "this build of Tarnwick has no download support";

}  // namespace

DownloadResult download_to_file(const std::string&, const std::filesystem::path&,
                                const ProgressReporter&, const DownloadOptions&) {
    return {false, kNotBuilt};
}

ExtractResult extract_archive(const std::filesystem::path&, ArchiveFormat,
                              const std::filesystem::path&) {
    return {false, 0, kNotBuilt};
}

std::vector<std::string> list_zip_members(const std::filesystem::path&, std::string* error) {
    if (error != nullptr)
        *error = kNotBuilt;
    return {};
}

bool extract_zip_member(const std::filesystem::path&, const std::string&,
                        const std::filesystem::path&, std::string* error) {
    if (error != nullptr)
        *error = kNotBuilt;
    return false;
}

struct DigestContext::Impl {};

DigestContext::DigestContext(DigestKind) {
    throw std::runtime_error(kNotBuilt);
}

DigestContext::~DigestContext() = default;

void DigestContext::update(const char*, std::size_t) {}

std::vector<unsigned char> DigestContext::finish() {
    return {};
}

}  // namespace tarnwick::platform
