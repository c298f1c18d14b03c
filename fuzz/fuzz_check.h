#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// Stops the run (libFuzzer keeps the input) when a parser breaks one of its promises.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

inline std::string_view fuzz_text(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The text before the first line break, and the rest.
inline std::pair<std::string_view, std::string_view> first_line_and_rest(std::string_view text) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos)
        return {text, {}};
    return {text.substr(0, end), text.substr(end + 1)};
}
