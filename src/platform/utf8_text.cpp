/*
 * Walks the text once, copying each well-formed UTF-8 sequence whole and writing each other byte
 * as a visible escape. A helper judges the sequence at one position, and its answer decides how
 * far the walk advances.
 */
#include "platform/utf8_text.h"

#include <cstdio>

namespace tarnwick::platform {

namespace {

// The length of the well-formed sequence that starts at `at`, or 0.
std::size_t sequence_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    // Only the second byte's range depends on the lead: E0 80 80 fails because E0 needs A0 or more
    // there.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // overlong
        if (lead == 0xED)
            high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;  // overlong
        if (lead == 0xF4)
            high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed; the check also keeps the
    // reads below in bounds.
    if (at + length > text.size())
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    }
    return length;
}

}  // namespace

std::string escape_invalid_utf8(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequence_length(text, at);
        if (length > 0) {
            result.append(text.substr(at, length));
            at += length;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[at]));
            result += escaped;
            // Advancing by one byte lets the walk find its footing again: E2 82 41 becomes
            // "\xE2\x82A", keeping the A.
            ++at;
        }
    }
    return result;
}

}  // namespace tarnwick::platform
