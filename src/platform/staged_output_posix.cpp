#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/staged_output.h"
#include "platform/utf8_path.h"

namespace tarnwick::platform {

namespace {

// After a rename the folder's entry is written through too; a failure here loses nothing that
// the rename has not already made visible, so it is not reported.
void flush_folder(const std::filesystem::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::error_code StagedOutput::move_over_final() {
    struct stat replaced {};
    if (::stat(final_.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode))
        ::chmod(staged_.c_str(), replaced.st_mode & 07777);
    lock_.flush();
    if (::rename(staged_.c_str(), final_.c_str()) != 0)
        return {errno, std::generic_category()};
    lock_.release();
    flush_folder(final_.parent_path());
    return {};
}

std::error_code StagedOutput::move_without_replacing(const std::filesystem::path& from,
                                                     const std::filesystem::path& to) {
    // A second name for the file, then the first one gone: link() refuses a name that is taken.
    if (::link(from.c_str(), to.c_str()) != 0)
        return {errno, std::generic_category()};
    ::unlink(from.c_str());
    flush_folder(to.parent_path());
    return {};
}

}  // namespace tarnwick::platform
