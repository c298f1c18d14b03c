#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace tarnwick::platform {

// A fresh directory in the system's temporary folder, named prefix + unique suffix, readable and
// writable by the current user only (0700). Removed with everything in it when destroyed;
// removal failures are ignored. release() keeps it on disk.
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
    std::filesystem::path release();

private:
    std::filesystem::path path_;
};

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
