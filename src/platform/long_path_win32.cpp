#include "platform/win32_text.h"
// win32_text.h brings in <windows.h> first.
#include <string>

#include "platform/long_path.h"

namespace tarnwick::platform {

namespace fs = std::filesystem;

namespace {

// The longest plain path every file function takes: a folder's limit (MAX_PATH less the 12
// characters of an 8.3 file name), which is below a file's.
constexpr std::size_t kLongestPlainPath = 247;

const std::wstring kExtended = L"\\\\?\\";

// The system's own full form of a path: absolute, '\\' only, "." and ".." resolved, a share's
// name kept. Empty when it cannot be made.
std::wstring full_path(const std::wstring& text) {
    const DWORD size = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return {};
    std::wstring full(size, L'\0');
    const DWORD written = ::GetFullPathNameW(text.c_str(), size, full.data(), nullptr);
    if (written == 0 || written >= size)
        return {};
    full.resize(written);
    return full;
}

}  // namespace

fs::path extended_path(const fs::path& path) {
    if (path.native().rfind(kExtended, 0) == 0)
        return path;
    // The extended form is taken as it stands: no "." or ".." is resolved, no '/' accepted.
    const std::wstring full = full_path(path.native());
    // A device name (\\.\COM1) has no extended form.
    if (full.empty() || full.rfind(L"\\\\.\\", 0) == 0)
        return path;
    if (full.rfind(L"\\\\", 0) == 0)
        return fs::path(kExtended + L"UNC\\" + full.substr(2));
    return fs::path(kExtended + full);
}

fs::path long_path(const fs::path& path) {
    if (path.native().rfind(kExtended, 0) == 0 ||
        full_path(path.native()).size() <= kLongestPlainPath)
        return path;
    return extended_path(path);
}

}  // namespace tarnwick::platform
