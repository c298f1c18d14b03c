#include "platform/win32_text.h"
// win32_text.h brings in <windows.h> first.
#include <system_error>

#include "platform/owner_lock.h"
#include "platform/utf8_path.h"

namespace tarnwick::platform {

namespace {

[[noreturn]] void fail(DWORD code, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(static_cast<int>(code), std::system_category(),
                            what + " " + path_to_utf8(path));
}

HANDLE to_handle(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

std::intptr_t from_handle(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

// The time since the entry was last written, in seconds.
long long seconds_since_write(HANDLE handle) {
    FILETIME written{};
    FILETIME now{};
    if (!::GetFileTime(handle, nullptr, nullptr, &written))
        return 0;
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER a{{written.dwLowDateTime, written.dwHighDateTime}};
    ULARGE_INTEGER b{{now.dwLowDateTime, now.dwHighDateTime}};
    return b.QuadPart > a.QuadPart ? static_cast<long long>((b.QuadPart - a.QuadPart) / 10000000)
                                   : 0;
}

}  // namespace

// The mark is the handle itself: it shares reading and writing (a tool may write the file) but
// not deleting, and a check that asks for the entry exclusively fails while it is open.
std::optional<OwnerLock> OwnerLock::create_file(const std::filesystem::path& path) {
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS)
        return std::nullopt;
    if (handle == INVALID_HANDLE_VALUE)
        fail(::GetLastError(), "cannot create", path);
    return OwnerLock(from_handle(handle), path);
}

OwnerLock OwnerLock::hold_folder(const std::filesystem::path& path) {
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        fail(::GetLastError(), "cannot open", path);
    return OwnerLock(from_handle(handle), path);
}

bool OwnerLock::is_abandoned(const std::filesystem::path& path, std::chrono::seconds quiet) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;  // ERROR_SHARING_VIOLATION: its owner still has it open
    const bool abandoned = seconds_since_write(handle) >= quiet.count();
    ::CloseHandle(handle);
    return abandoned;
}

void OwnerLock::flush() const {
    if (handle_ != kNone && !::FlushFileBuffers(to_handle(handle_)))
        fail(::GetLastError(), "cannot write", path_);
}

void OwnerLock::release() noexcept {
    if (handle_ != kNone)
        ::CloseHandle(to_handle(handle_));
    handle_ = kNone;
}

}  // namespace tarnwick::platform
