#include "platform/win32_text.h"
// win32_text.h brings in <windows.h> first.
#include <string>
#include <system_error>

#include "platform/long_path.h"

namespace tarnwick::platform {

namespace fs = std::filesystem;

namespace {

// The longest plain path every file function takes: a folder's limit (MAX_PATH less the 12
// characters of an 8.3 file name), which is below a file's.
constexpr std::size_t kLongestPlainPath = 247;

const std::wstring kExtended = L"\\\\?\\";

}  // namespace

fs::path extended_path(const fs::path& path) {
    if (path.native().rfind(kExtended, 0) == 0)
        return path;
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec)
        return path;
    // The extended form is taken as it stands: no "." or ".." is resolved, no '/' accepted.
    const std::wstring text = absolute.lexically_normal().make_preferred().native();
    if (text.rfind(L"\\\\", 0) == 0)
        return fs::path(kExtended + L"UNC\\" + text.substr(2));
    return fs::path(kExtended + text);
}

fs::path long_path(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec || absolute.native().size() <= kLongestPlainPath)
        return path;
    return extended_path(path);
}

}  // namespace tarnwick::platform
