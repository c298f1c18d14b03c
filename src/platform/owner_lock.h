#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tarnwick::platform {

// Marks a file or a folder as in use by a living process of this program. The operating system
// drops the mark when the process ends in any way, SIGKILL and TerminateProcess included, so a
// mark that nobody holds names a leftover of a run that was killed: the next run may remove it.
// POSIX: an flock() on a descriptor of the file or folder. Windows: an open handle that shares
// reading and writing but not deleting.
class OwnerLock {
public:
    OwnerLock() = default;
    ~OwnerLock();
    OwnerLock(OwnerLock&& other) noexcept;
    OwnerLock& operator=(OwnerLock&& other) noexcept;
    OwnerLock(const OwnerLock&) = delete;
    OwnerLock& operator=(const OwnerLock&) = delete;

    // Creates `path` as an empty file (mode 0666 less the umask, as a tool would create it) and
    // marks it. Nothing when something of that name exists already. Throws std::system_error
    // naming the path and the OS error.
    static std::optional<OwnerLock> create_file(const std::filesystem::path& path);

    // Marks an existing folder. Throws std::system_error naming the path and the OS error.
    static OwnerLock hold_folder(const std::filesystem::path& path);

    // True when `path` is a file or folder of the current user that nobody marks and that has
    // not changed for `quiet`. The quiet time covers the moment between creating an entry and
    // marking it, and a tool still writing into a file whose owner is gone.
    static bool is_abandoned(const std::filesystem::path& path, std::chrono::seconds quiet);

    // Writes the marked file's data through to the disk. Throws std::system_error.
    void flush() const;

    // Drops the mark (the entry stays).
    void release() noexcept;
    bool held() const { return handle_ != kNone; }

private:
    static constexpr std::intptr_t kNone = -1;
    explicit OwnerLock(std::intptr_t handle, std::filesystem::path path)
        : handle_(handle), path_(std::move(path)) {}

    std::intptr_t handle_ = kNone;  // a descriptor on POSIX, a HANDLE on Windows
    std::filesystem::path path_;
};

// How long an unmarked leftover must have been left alone before a sweep removes it.
inline constexpr std::chrono::seconds kLeftoverQuietTime{10};

}  // namespace tarnwick::platform
