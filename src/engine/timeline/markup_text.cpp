/*
 * Checks and rewrites text so that it can stand in XML or in a file URI. Both validity checks run
 * on one strict UTF-8 decoder and differ only in the code points they accept. The escaping
 * functions work byte by byte and validate nothing, so a caller has to run the checks first.
 * Multi-byte characters pass through XML escaping untouched, because their bytes are all 0x80 or
 * above, but are percent-encoded in URIs.
 */
#include "engine/timeline/markup_text.h"

#include <cstdint>

namespace tarnwick {

namespace {

// The length of the UTF-8 sequence at `at` and its code point, or 0 when it is not valid UTF-8
// (overlong forms, surrogates and values beyond U+10FFFF included).
std::size_t utf8_sequence(std::string_view text, std::size_t at, std::uint32_t& code) {
    // The cast matters where char is signed: bytes from 0x80 up would turn negative and fail the
    // comparisons below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = lead < 0x80         ? 1
                         : lead >> 5 == 0x6  ? 2
                         : lead >> 4 == 0xE  ? 3
                         : lead >> 3 == 0x1E ? 4
                                             : 0;
    // The size test comes before continuation bytes are read, so a sequence cut off at the end of
    // the text is refused without reading past it.
    if (length == 0 || at + length > text.size())
        return 0;
    // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2 to 4. For C3
    // A9 the lead gives 3, and 3 << 6 | 0x29 is U+00E9.
    code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    // Indexed by length. A code below its entry had a shorter form: C0 80 decodes to 0, under
    // 0x80, and is refused.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// Whether text is valid UTF-8 and `allowed` holds for each of its code points.
template <typename Predicate>
bool every_code_point(std::string_view text, Predicate allowed) {
    // Empty text passes. An accepted sequence is at least one byte long, so the loop moves on.
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t code = 0;
        const std::size_t length = utf8_sequence(text, at, code);
        if (length == 0 || !allowed(code))
            return false;
        at += length;
    }
    return true;
}

// Plain ranges keep the answer independent of the locale, unlike std::isalpha.
bool ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool drive_letter_at(std::string_view path, std::size_t at) {
    return path.size() >= at + 2 && ascii_letter(path[at]) && path[at + 1] == ':';
}

// Appends `text` with every byte outside the URI's unreserved characters and `keep` as %XX.
void append_percent_encoded(std::string& to, std::string_view text, std::string_view keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : text) {
        const bool unreserved = ascii_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                                c == '_' || c == '~';
        if (unreserved || keep.find(c) != std::string_view::npos) {
            to += c;
        } else {
            // Unsigned, so that the shift gives an index from 0 to 15 into kHex.
            const auto byte = static_cast<unsigned char>(c);
            to += '%';
            to += kHex[byte >> 4];
            to += kHex[byte & 0xF];
        }
    }
}

}  // namespace

bool is_utf8(std::string_view text) {
    return every_code_point(text, [](std::uint32_t) { return true; });
}

bool xml_can_carry(std::string_view text) {
    return every_code_point(text, [](std::uint32_t code) {
        return code == 0x9 || code == 0xA || code == 0xD ||
               (code >= 0x20 && code != 0xFFFE && code != 0xFFFF);
    });
}

std::string xml_escaped(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            case '\t':
                escaped += "&#9;";
                break;
            case '\n':
                escaped += "&#10;";
                break;
            case '\r':
                escaped += "&#13;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// Only the value is escaped; the name must already be a valid XML name.
std::string xml_attribute(std::string_view name, std::string_view value) {
    return " " + std::string(name) + "=\"" + xml_escaped(value) + "\"";
}

// Expects an absolute path: the first part of a relative one would land where a URI has its host.
std::string file_uri(std::string_view absolute_path, bool windows) {
    std::string path(absolute_path);
    std::string authority;
    if (windows) {
        for (char& c : path) {
            if (c == '\\')
                c = '/';
        }
        if (path.rfind("//", 0) == 0) {
            // A UNC path: the server is the URI's authority.
            const std::size_t share = path.find('/', 2);
            authority = path.substr(2, share == std::string::npos ? std::string::npos : share - 2);
            // "//server/share/b.mp4" leaves "/share/b.mp4", and a bare "//server" leaves "/".
            path = share == std::string::npos ? "/" : path.substr(share);
        } else if (drive_letter_at(path, 0)) {
            path.insert(path.begin(), '/');
        }
    }
    std::string uri = "file://";
    append_percent_encoded(uri, authority, "");
    // Looks at index 1 because a slash now precedes the letter. The prefix is copied unencoded, as
    // its colon would otherwise become %3A.
    const bool drive = windows && drive_letter_at(path, 1);
    if (drive) {
        uri += path.substr(0, 3);  // "/C:"
        path.erase(0, 3);
    }
    append_percent_encoded(uri, path, "/");
    return uri;
}

}  // namespace tarnwick
