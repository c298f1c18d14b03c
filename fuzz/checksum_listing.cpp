// A published checksum file. The first line of the input is the file name looked for; the
// listing follows. Odd sizes look for SHA-256, even ones for MD5.
#include <string>

#include "fuzz_check.h"
#include "platform/checksum.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const auto [name, listing] = first_line_and_rest(fuzz_text(data, size));
    const auto kind = size % 2 == 1 ? tarnwick::platform::DigestKind::sha256
                                    : tarnwick::platform::DigestKind::md5;
    std::string error;
    const auto digest = tarnwick::platform::find_published_digest(std::string(listing),
                                                                  std::string(name), kind, &error);
    if (digest) {
        FUZZ_CHECK(digest->size() == (kind == tarnwick::platform::DigestKind::sha256 ? 64u : 32u));
        for (char c : *digest)
            FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    } else {
        FUZZ_CHECK(!error.empty());
    }
    return 0;
}
