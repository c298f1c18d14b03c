#include "platform/win32_text.h"
// win32_text.h brings in <windows.h> first.
#include <algorithm>
#include <string>

#include "platform/fs.h"
#include "platform/long_path.h"
#include "platform/random_name.h"
#include "platform/replace_file.h"
#include "platform/utf8_path.h"

namespace tarnwick::platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, DWORD code) {
    throw fs::filesystem_error(what, path,
                               std::error_code(static_cast<int>(code), std::system_category()));
}

// The temporary file until it has been moved: closed and deleted on every other way out.
struct StagedFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    fs::path path;
    ~StagedFile() {
        if (handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle);
        if (!path.empty())
            ::DeleteFileW(path.c_str());
    }
};

}  // namespace

void write_file_replacing(const fs::path& named_path, std::string_view contents) {
    // A path past the plain limit is opened in its extended form; so is the temporary name beside
    // it, which may be the longer of the two.
    const fs::path path = long_path(final_link_target(named_path));
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(L".");
    StagedFile staged;
    DWORD code = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && code == ERROR_FILE_EXISTS; ++attempt) {
        fs::path candidate =
            long_path(folder / path_from_utf8(".tarnwick-" + random_name_part() + ".tmp"));
        staged.handle = ::CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        if (staged.handle != INVALID_HANDLE_VALUE) {
            staged.path = candidate;
            code = ERROR_SUCCESS;
        } else {
            code = ::GetLastError();
        }
    }
    if (staged.handle == INVALID_HANDLE_VALUE)
        fail("cannot create a file beside", path, code);

    for (std::size_t written = 0; written < contents.size();) {
        const DWORD chunk = static_cast<DWORD>(
            std::min<std::size_t>(contents.size() - written, std::size_t{1} << 30));
        DWORD done = 0;
        if (!::WriteFile(staged.handle, contents.data() + written, chunk, &done, nullptr))
            fail("cannot write", path, ::GetLastError());
        written += done;
    }
    if (!::FlushFileBuffers(staged.handle))
        fail("cannot write", path, ::GetLastError());
    ::CloseHandle(staged.handle);
    staged.handle = INVALID_HANDLE_VALUE;
    if (!::MoveFileExW(staged.path.c_str(), path.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail("cannot replace", path, ::GetLastError());
    staged.path.clear();
}

}  // namespace tarnwick::platform
