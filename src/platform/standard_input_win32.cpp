#include "platform/win32_text.h"
// win32_text.h brings in <windows.h> first.
#include <fcntl.h>
#include <io.h>

#include "platform/standard_input.h"

namespace tarnwick::platform {

void detach_standard_input() {
    // The children get the handle of STD_INPUT_HANDLE; the C runtime reads descriptor 0. Both
    // are pointed at NUL. The handle is inheritable, as a standard handle handed on must be.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE null_device = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (null_device == INVALID_HANDLE_VALUE)
        return;
    if (!::SetStdHandle(STD_INPUT_HANDLE, null_device)) {
        ::CloseHandle(null_device);
        return;
    }
    // A descriptor of its own for the C runtime, on a duplicate: the standard handle stays open
    // when the runtime closes the descriptor.
    HANDLE for_runtime = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), null_device, ::GetCurrentProcess(), &for_runtime,
                          0, FALSE, DUPLICATE_SAME_ACCESS)) {
        const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(for_runtime), _O_RDONLY);
        if (fd < 0) {
            ::CloseHandle(for_runtime);
        } else if (fd != 0) {
            ::_dup2(fd, 0);
            ::_close(fd);
        }
    }
}

}  // namespace tarnwick::platform
