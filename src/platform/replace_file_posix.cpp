/*
 * Replaces a file by way of a temporary one in the same folder, which keeps the final rename
 * within one file system. The steps run in a fixed order: create, set the mode, write, fsync,
 * close, rename. StagedFile owns the descriptor and the temporary name throughout, so a throw at
 * any step cleans up both.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fs.h"
#include "platform/random_name.h"
#include "platform/replace_file.h"
#include "platform/utf8_path.h"

namespace tarnwick::platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int code) {
    throw fs::filesystem_error(what, path, std::error_code(code, std::generic_category()));
}

// The temporary file until it has been renamed: closed and removed on every other way out.
struct StagedFile {
    // A descriptor of -1 and an empty path mean there is nothing to close or remove.
    int fd = -1;
    fs::path path;
    ~StagedFile() {
        if (fd >= 0)
            ::close(fd);
        if (!path.empty())
            ::unlink(path.c_str());
    }
};

}  // namespace

void write_file_replacing(const fs::path& named_path, std::string_view contents) {
    const fs::path path = final_link_target(named_path);
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    StagedFile staged;
    int code = EEXIST;
    // Only a name that is already taken leads to another try; any other error ends the loop and is
    // reported.
    for (int attempt = 0; attempt < 100 && code == EEXIST; ++attempt) {
        // A short name of its own, whatever the target's name and length.
        fs::path candidate = folder / path_from_utf8(".tarnwick-" + random_name_part() + ".tmp");
        // 0666 less the umask: the mode a new file gets from any program.
        staged.fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (staged.fd >= 0) {
            staged.path = candidate;
            code = 0;
        } else {
            code = errno;
        }
    }
    if (staged.fd < 0)
        fail("cannot create a file beside", path, code);

    // fchmod is not subject to the umask, so a file with mode 0640 is replaced by one with 0640.
    // Without an existing regular file, the mode from open stays.
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        ::fchmod(staged.fd, existing.st_mode & 07777) != 0)
        fail("cannot set the mode of the file beside", path, errno);

    // write may take fewer bytes than asked, so the loop goes on from what was accepted. Empty
    // contents skip it and still produce an empty file.
    for (std::size_t written = 0; written < contents.size();) {
        ssize_t n = ::write(staged.fd, contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write", path, errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(staged.fd) != 0)
        fail("cannot write", path, errno);
    // Ownership is given up before close, so the destructor does not close the same number again
    // if close reports an error.
    const int fd = staged.fd;
    staged.fd = -1;
    if (::close(fd) != 0)
        fail("cannot write", path, errno);
    if (::rename(staged.path.c_str(), path.c_str()) != 0)
        fail("cannot replace", path, errno);
    // The temporary name no longer exists after the rename; clearing it leaves the destructor
    // nothing to unlink.
    staged.path.clear();
}

}  // namespace tarnwick::platform
