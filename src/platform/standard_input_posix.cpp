/*
 * Opens /dev/null and leaves it on descriptor 0, inheritable by child processes.
 */
#include <fcntl.h>
#include <unistd.h>

#include "platform/standard_input.h"

namespace tarnwick::platform {

void detach_standard_input() {
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0)
        return;
    // If descriptor 0 was closed at start, open returns 0 itself, and only close-on-exec needs
    // clearing.
    if (null_fd != STDIN_FILENO) {
        ::dup2(null_fd, STDIN_FILENO);  // dup2 clears close-on-exec on the copy
        ::close(null_fd);
    } else {
        ::fcntl(STDIN_FILENO, F_SETFD, 0);
    }
}

}  // namespace tarnwick::platform
