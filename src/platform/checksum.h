#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::platform {

enum class DigestKind { sha256, md5 };

// "SHA-256" or "MD5".
std::string digest_name(DigestKind kind);

struct DigestResult {
    bool ok = false;
    std::string hex;    // lower-case hexadecimal digest
    std::string error;  // the platform's description of what went wrong
};

// Reads the whole file and returns its digest.
DigestResult file_digest(const std::filesystem::path& path, DigestKind kind);

// Finds the digest of `file_name` in the text of a published checksum file: either lines of
// "{hex}  {name}" (an optional '*' before the name marks binary mode), of which the line naming
// `file_name` counts, or a file holding nothing but one digest. Returns the digest in lower
// case, or nothing with *error set.
std::optional<std::string> find_published_digest(const std::string& listing,
                                                 const std::string& file_name, DigestKind kind,
                                                 std::string* error);

}  // namespace tarnwick::platform
