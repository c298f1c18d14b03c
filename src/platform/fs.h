#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/owner_lock.h"

namespace tarnwick::platform {

// A fresh directory in the system's temporary folder, named prefix + unique suffix, readable and
// writable by the current user only (0700). Removed with everything in it when destroyed;
// removal failures are ignored. release() keeps it on disk.
//
// While it exists it is marked as this process's own (OwnerLock). A directory of the same prefix
// whose owner was killed (SIGKILL, power loss) is unmarked; creating a TempDir removes those. It
// also holds an owner file (kTempDirOwnerFile) from its first moment, which tells the sweep that
// this program made it: a folder of the same name that somebody else made is never removed.
class TempDir {
public:
    // Throws std::system_error (naming the path and the OS error) when it cannot be created.
    explicit TempDir(const std::string& prefix);
    ~TempDir();
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&&) = delete;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void remove();  // removes now; errors ignored
    // Keeps the directory on disk, unmarked: a later TempDir of the same prefix may take it for a
    // leftover of a killed run.
    std::filesystem::path release();

private:
    std::filesystem::path path_;
    OwnerLock lock_;
};

// The file inside every TempDir that names it as this program's own, and its text.
inline constexpr const char* kTempDirOwnerFile = ".tarnwick-temp";
inline constexpr const char* kTempDirOwnerText = "A temporary folder of Tarnwick.\n";

// Writes the owner file into a fresh TempDir. Throws std::system_error naming the path.
void mark_temp_dir(const std::filesystem::path& dir);

// Removes the directories in `folder` named prefix + anything that this program made (they hold
// its owner file, a regular file with its text) and whose owner is gone
// (OwnerLock::is_abandoned). Links are never followed: a link named like a work directory, and
// a link inside one, are left as they are. Never throws.
void remove_abandoned_temp_dirs(const std::filesystem::path& folder,
                                const std::string& prefix) noexcept;

// The file that writing to `path` should replace: when `path` is a symbolic link, the file it
// points to at the end of the chain (which may not exist yet), else `path` itself. A link whose
// target cannot be read, and a chain of more than 40 links, give the last name reached.
std::filesystem::path final_link_target(const std::filesystem::path& path);

// True when the two names reach the same file: the same path spelt differently ("a/../b"), a
// symbolic link to the other, a hard link, or another case of the name on a system that ignores
// case. Names of files that do not exist compare by their absolute form.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// True when the current user may execute the file (access(X_OK) on POSIX; on Windows every
// existing file counts).
bool is_executable(const std::filesystem::path& path);

// Sets the mode bits (no-op on Windows). Throws std::filesystem::filesystem_error.
void set_mode(const std::filesystem::path& path, unsigned mode);

// Copies contents, permission bits and time stamps, replacing an existing target.
// Throws std::filesystem::filesystem_error.
void copy_file_with_metadata(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file or a tree; never throws.
void remove_all_quietly(const std::filesystem::path& path) noexcept;

// std::fopen for a path in the OS's own form (the narrow fopen of the Windows C runtime would
// take the ANSI code page). Nothing, with errno set, when it cannot be opened.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

}  // namespace tarnwick::platform
