#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "platform/owner_lock.h"
#include "platform/utf8_path.h"

namespace tarnwick::platform {

namespace {

[[noreturn]] void fail(int code, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(code, std::generic_category(), what + " " + path_to_utf8(path));
}

int lock_or_close(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

std::optional<OwnerLock> OwnerLock::create_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST)
        return std::nullopt;
    if (fd < 0)
        fail(errno, "cannot create", path);
    if (lock_or_close(fd) < 0) {
        const int error = errno;
        ::unlink(path.c_str());
        fail(error, "cannot lock", path);
    }
    return OwnerLock(fd, path);
}

OwnerLock OwnerLock::hold_folder(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail(errno, "cannot open", path);
    if (lock_or_close(fd) < 0)
        fail(errno, "cannot lock", path);
    return OwnerLock(fd, path);
}

bool OwnerLock::is_abandoned(const std::filesystem::path& path, std::chrono::seconds quiet) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool candidate = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() &&
                           (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) &&
                           std::time(nullptr) - info.st_mtime >= quiet.count();
    // Taking the mark shows that nobody holds it; closing gives it back at once.
    const bool abandoned = candidate && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return abandoned;
}

void OwnerLock::flush() const {
    if (handle_ != kNone && ::fsync(static_cast<int>(handle_)) != 0)
        fail(errno, "cannot write", path_);
}

void OwnerLock::release() noexcept {
    if (handle_ != kNone)
        ::close(static_cast<int>(handle_));
    handle_ = kNone;
}

}  // namespace tarnwick::platform
