#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/fs.h"
#include "platform/utf8_path.h"

namespace tarnwick::platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_fs_error(const std::string& what, const fs::path& first,
                                 const fs::path& second, int code) {
    throw fs::filesystem_error(what, first, second, std::error_code(code, std::generic_category()));
}

// Closes a descriptor and removes a half-written temporary file unless disarmed.
struct PendingFile {
    int fd = -1;
    std::string path;
    ~PendingFile() {
        if (fd >= 0)
            ::close(fd);
        if (!path.empty())
            ::unlink(path.c_str());
    }
};

}  // namespace

TempDir::TempDir(const std::string& prefix) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
        base = "/tmp";
    remove_abandoned_temp_dirs(base, prefix);
    std::string pattern = path_to_utf8(base / path_from_utf8(prefix + "XXXXXX"));
    // mkdtemp creates the directory with mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr) {
        int code = errno;
        throw std::system_error(code, std::generic_category(),
                                "cannot create a temporary directory " + pattern);
    }
    path_ = path_from_utf8(pattern);
    try {
        lock_ = OwnerLock::hold_folder(path_);
        mark_temp_dir(path_);
    } catch (...) {
        lock_.release();
        remove_all_quietly(path_);
        throw;
    }
}

bool is_executable(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    return ::access(path.c_str(), X_OK) == 0;
}

void set_mode(const fs::path& path, unsigned mode) {
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        throw_fs_error("cannot set the mode", path, {}, errno);
    }
}

void copy_file_with_metadata(const fs::path& from, const fs::path& to) {
    struct stat source_info {};
    int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        throw_fs_error("cannot open for copying", from, to, errno);
    PendingFile source_guard{source, {}};
    if (::fstat(source, &source_info) != 0)
        throw_fs_error("cannot read", from, to, errno);
    if (S_ISDIR(source_info.st_mode))
        throw_fs_error("cannot copy a directory", from, to, EISDIR);

    // The copy is written beside the target and renamed over it: an existing target is replaced
    // in one step, even when it is read-only or a program that is running.
    fs::path directory = to.parent_path();
    fs::path staging = directory.empty() ? fs::path(".") : directory;
    staging /= path_from_utf8("." + path_to_utf8(to.filename()) + ".XXXXXX");
    std::string pattern = staging.native();
    int target = ::mkstemp(pattern.data());
    if (target < 0)
        throw_fs_error("cannot create the copy", to, from, errno);
    PendingFile target_guard{target, pattern};

    char buffer[1 << 16];
    while (true) {
        ssize_t n = ::read(source, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw_fs_error("cannot read", from, to, errno);
        }
        for (ssize_t written = 0; written < n;) {
            ssize_t w = ::write(target, buffer + written, static_cast<size_t>(n - written));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                throw_fs_error("cannot write", to, from, errno);
            }
            written += w;
        }
    }
    if (::fchmod(target, source_info.st_mode & 07777) != 0) {
        throw_fs_error("cannot set the mode", to, from, errno);
    }
#if defined(__APPLE__)
    timespec times[2] = {source_info.st_atimespec, source_info.st_mtimespec};
#else
    timespec times[2] = {source_info.st_atim, source_info.st_mtim};
#endif
    if (::futimens(target, times) != 0)
        throw_fs_error("cannot set the times", to, from, errno);
    int fd = target_guard.fd;
    target_guard.fd = -1;
    if (::close(fd) != 0)
        throw_fs_error("cannot write", to, from, errno);
    if (::rename(pattern.c_str(), to.c_str()) != 0) {
        throw_fs_error("cannot replace", to, from, errno);
    }
    target_guard.path.clear();
}

std::FILE* open_file(const fs::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

}  // namespace tarnwick::platform
