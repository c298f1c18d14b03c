#include "platform/win32_text.h"
// win32_text.h brings in <windows.h> first.
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "platform/fs.h"
#include "platform/random_name.h"
#include "platform/utf8_path.h"

namespace tarnwick::platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_fs_error(const std::string& what, const fs::path& first,
                                 const fs::path& second, DWORD code) {
    throw fs::filesystem_error(what, first, second,
                               std::error_code(static_cast<int>(code), std::system_category()));
}

struct Handle {
    HANDLE value = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (value != INVALID_HANDLE_VALUE)
            ::CloseHandle(value);
    }
};

}  // namespace

TempDir::TempDir(const std::string& prefix) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
        throw std::system_error(ec, "cannot find the temporary folder");
    remove_abandoned_temp_dirs(base, prefix);
    // The user's temporary folder is private to the user; a fresh name is taken until one is new.
    DWORD last_error = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / path_from_utf8(prefix + random_name_part());
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = candidate;
            try {
                lock_ = OwnerLock::hold_folder(path_);
                mark_temp_dir(path_);
            } catch (...) {
                // Windows cannot remove a folder this program holds open.
                lock_.release();
                remove_all_quietly(path_);
                throw;
            }
            return;
        }
        last_error = ::GetLastError();
        if (last_error != ERROR_ALREADY_EXISTS)
            break;
    }
    throw std::system_error(
        static_cast<int>(last_error), std::system_category(),
        "cannot create a temporary directory " + path_to_utf8(base / path_from_utf8(prefix)));
}

bool is_executable(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !fs::is_directory(path, ec);
}

void set_mode(const fs::path&, unsigned) {
    // Windows has no mode bits; whether a file runs depends on its extension.
}

void copy_file_with_metadata(const fs::path& from, const fs::path& to) {
    // The copy is made beside the target and moved over it, so an existing target is replaced in
    // one step.
    fs::path staging = to;
    staging += path_from_utf8("." + random_name_part() + ".tmp");
    if (!::CopyFileW(from.c_str(), staging.c_str(), TRUE)) {
        throw_fs_error("cannot copy", from, to, ::GetLastError());
    }
    auto discard = [&] {
        ::SetFileAttributesW(staging.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(staging.c_str());
    };

    // CopyFile keeps the attributes and the last-write time; the creation and access times are
    // carried over here as well.
    FILETIME created{}, accessed{}, written{};
    {
        Handle source{::CreateFileW(from.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
        Handle copy{::CreateFileW(staging.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
        if (source.value == INVALID_HANDLE_VALUE || copy.value == INVALID_HANDLE_VALUE ||
            !::GetFileTime(source.value, &created, &accessed, &written) ||
            !::SetFileTime(copy.value, &created, &accessed, &written)) {
            DWORD error = ::GetLastError();
            discard();
            throw_fs_error("cannot copy the time stamps", from, to, error);
        }
    }

    DWORD attributes = ::GetFileAttributesW(to.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        ::SetFileAttributesW(to.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    if (!::MoveFileExW(staging.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD error = ::GetLastError();
        discard();
        throw_fs_error("cannot replace", to, from, error);
    }
}

std::FILE* open_file(const fs::path& path, const char* mode) {
    try {
        return ::_wfopen(path.c_str(), win32::to_wide(mode).c_str());
    } catch (const std::invalid_argument&) {
        errno = EINVAL;
        return nullptr;
    }
}

}  // namespace tarnwick::platform
