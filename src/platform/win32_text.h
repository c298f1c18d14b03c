#pragma once

// UTF-8 <-> UTF-16 conversion and error texts for the Windows-only sources.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/utf8_text.h"

namespace tarnwick::platform::win32 {

// The UTF-16 form of UTF-8 text. Throws std::invalid_argument, showing the text with its bad
// bytes escaped, when it is not well-formed UTF-8: a name must never silently become another.
inline std::wstring to_wide(std::string_view text) {
    if (text.empty())
        return {};
    const int length = static_cast<int>(text.size());
    const int size =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (size <= 0)
        throw std::invalid_argument("not valid UTF-8: " + escape_invalid_utf8(text));
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), size);
    return wide;
}

// The UTF-8 form of UTF-16 text. Throws std::invalid_argument when it holds an unpaired
// surrogate (which Windows file names may), showing it as U+FFFD.
inline std::string to_utf8(std::wstring_view wide) {
    if (wide.empty())
        return {};
    const int length = static_cast<int>(wide.size());
    int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, nullptr, 0,
                                     nullptr, nullptr);
    const bool valid = size > 0;
    if (!valid)
        size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, valid ? WC_ERR_INVALID_CHARS : 0, wide.data(), length,
                          text.data(), size, nullptr, nullptr);
    if (!valid)
        throw std::invalid_argument("not valid UTF-16 (an unpaired surrogate): " + text);
    return text;
}

// The system's description of an error code, without the trailing line break.
inline std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message = length && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer)
        ::LocalFree(buffer);
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.pop_back();
    }
    if (message.empty())
        return "error " + std::to_string(code);
    try {
        return to_utf8(message);
    } catch (const std::invalid_argument&) {
        return "error " + std::to_string(code);
    }
}

}  // namespace tarnwick::platform::win32

#endif
