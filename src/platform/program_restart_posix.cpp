/*
 * Restarts the program inside the same process. The executable path and the argument strings are
 * gathered first, then buffered output is written out, descriptors from 3 up are marked
 * close-on-exec, and execv swaps the image. That order matters because a successful execv does not
 * return, so everything the new run relies on must be ready before it. The arguments are read from
 * the system's own record where possible, by sysctl on macOS and through /proc elsewhere.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

#include "platform/program_restart.h"

#if defined(__APPLE__)
#include <crt_externs.h>
#include <mach-o/dyld.h>
#include <sys/sysctl.h>
#endif

namespace tarnwick::platform {

namespace {

// Text still in stream buffers lives in this process's memory, which execv discards. The null
// argument makes fflush cover every open C output stream.
void flush_output() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

// Descriptors this run opened (pipes, sockets, files) must not leak into the new run.
void mark_descriptors_close_on_exec() {
    // sysconf gives -1 when it has no definite limit; that case and very large limits are replaced
    // by 65536, so the loop below stays bounded.
    long limit = ::sysconf(_SC_OPEN_MAX);
    if (limit < 0 || limit > 65536) {
        limit = 65536;
    }
    for (int fd = 3; fd < limit; ++fd) {
        // F_GETFD fails for a number that is not open, so gaps are skipped.
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
}

std::string own_executable_for_exec() {
#if defined(__APPLE__)
    // With no buffer, the first call only stores the needed size; the second call fills the path
    // in.
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string path(size, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0) {
        throw std::system_error(ENAMETOOLONG, std::generic_category(),
                                "cannot find the program's own executable");
    }
    path.resize(std::char_traits<char>::length(path.c_str()));
    return path;
#else
    // The kernel's link to the running image works even when the file was moved or replaced.
    return "/proc/self/exe";
#endif
}

}  // namespace

std::vector<std::string> original_arguments() {
    std::vector<std::string> args;
#if defined(__APPLE__)
    // KERN_PROCARGS2: argc, the executable path, padding, then the argument strings.
    int mib[3] = {CTL_KERN, KERN_PROCARGS2, static_cast<int>(::getpid())};
    int max_mib[2] = {CTL_KERN, KERN_ARGMAX};
    int arg_max = 0;
    size_t size = sizeof arg_max;
    if (::sysctl(max_mib, 2, &arg_max, &size, nullptr, 0) == 0 && arg_max > 0) {
        std::string buffer(static_cast<std::size_t>(arg_max), '\0');
        size = buffer.size();
        if (::sysctl(mib, 3, buffer.data(), &size, nullptr, 0) == 0 && size > sizeof(int)) {
            int argc = 0;
            std::memcpy(&argc, buffer.data(), sizeof argc);
            std::size_t pos = sizeof argc;
            pos = buffer.find('\0', pos);  // end of the exec path
            pos = pos == std::string::npos ? size : pos;
            while (pos < size && buffer[pos] == '\0')
                ++pos;  // padding
            // Counting to argc keeps empty arguments and stops before the environment strings that
            // follow. With argc 3, "prog\0-v\0\0" gives "prog", "-v" and "".
            while (static_cast<int>(args.size()) < argc && pos < size) {
                const std::size_t end = buffer.find('\0', pos);
                args.emplace_back(buffer, pos, (end == std::string::npos ? size : end) - pos);
                pos = end == std::string::npos ? size : end + 1;
            }
            if (static_cast<int>(args.size()) == argc)
                return args;
        }
    }
    // A partly read list is dropped here, so the fallback cannot append a second copy of the same
    // arguments.
    args.clear();
    char** argv = *_NSGetArgv();
    for (int i = 0; i < *_NSGetArgc(); ++i)
        args.emplace_back(argv[i]);
#else
    // The kernel keeps the strings the program was started with; a toolkit that removes its own
    // options only rearranges the pointers in main's argv.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t pos = 0;
    // Each NUL ends one argument, so "a\0\0b\0" gives "a", "" and "b". An unreadable file gives an
    // empty list, which restart_program handles.
    while (pos < all.size()) {
        const std::size_t end = all.find('\0', pos);
        const std::size_t stop = end == std::string::npos ? all.size() : end;
        args.emplace_back(all, pos, stop - pos);
        pos = stop + 1;
    }
#endif
    return args;
}

void restart_program() {
    const std::string exe = own_executable_for_exec();
    std::vector<std::string> args = original_arguments();
    if (args.empty()) {
        args.push_back(exe);
    }
    // These pointers borrow the strings in args, which must stay unchanged until execv. The null
    // entry marks the end of the array.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    flush_output();
    mark_descriptors_close_on_exec();
    ::execv(exe.c_str(), argv.data());
    // Reached only when execv has failed, so errno is still its error.
    throw std::system_error(errno, std::generic_category(), "cannot restart the program");
}

}  // namespace tarnwick::platform
