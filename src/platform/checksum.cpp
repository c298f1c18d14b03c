#include "platform/checksum.h"

#include <cctype>
#include <exception>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/digest_context.h"
#include "platform/utf8_path.h"

namespace tarnwick::platform {

namespace {

std::size_t hex_length(DigestKind kind) {
    return kind == DigestKind::sha256 ? 64 : 32;
}

bool is_hex_digest(const std::string& text, DigestKind kind) {
    if (text.size() != hex_length(kind))
        return false;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string digest_name(DigestKind kind) {
    return kind == DigestKind::sha256 ? "SHA-256" : "MD5";
}

DigestResult file_digest(const std::filesystem::path& path, DigestKind kind) {
    DigestResult result;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        result.error = path_to_utf8(path) + ": cannot be opened";
        return result;
    }
    try {
        DigestContext context(kind);
        std::vector<char> buffer(64 * 1024);
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const std::streamsize got = in.gcount();
            if (got > 0)
                context.update(buffer.data(), static_cast<std::size_t>(got));
        }
        if (in.bad()) {
            result.error = path_to_utf8(path) + ": read error";
            return result;
        }
        static const char* const digits = "0123456789abcdef";
        for (unsigned char byte : context.finish()) {
            result.hex += digits[byte >> 4];
            result.hex += digits[byte & 0x0f];
        }
    } catch (const std::exception& error) {
        result.error = error.what();
        return result;
    }
    result.ok = true;
    return result;
}

std::optional<std::string> find_published_digest(const std::string& listing,
                                                 const std::string& file_name, DigestKind kind,
                                                 std::string* error) {
    std::istringstream lines(listing);
    std::string line;
    std::optional<std::string> lone_digest;
    int digest_lines = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string digest;
        if (!(fields >> digest) || !is_hex_digest(digest, kind))
            continue;
        ++digest_lines;
        std::string name;
        std::getline(fields >> std::ws, name);
        while (!name.empty() && (name.back() == '\r' || name.back() == ' '))
            name.pop_back();
        if (!name.empty() && name.front() == '*')
            name.erase(0, 1);
        if (name.empty()) {
            lone_digest = lower(digest);
        } else if (name == file_name || name.ends_with("/" + file_name)) {
            return lower(digest);
        }
    }
    if (lone_digest && digest_lines == 1)
        return lone_digest;
    if (error != nullptr) {
        *error = "no " + digest_name(kind) + " checksum for " + file_name + " was published";
    }
    return std::nullopt;
}

}  // namespace tarnwick::platform
