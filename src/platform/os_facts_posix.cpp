#include <limits.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/os_facts.h"
#include "platform/utf8_path.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#elif defined(__FreeBSD__)
#include <sys/sysctl.h>
#include <sys/types.h>
#endif

namespace tarnwick::platform {

namespace {

std::string home_directory() {
    if (auto home = get_env("HOME"); home && !home->empty())
        return *home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir) {
        return found->pw_dir;
    }
    return {};
}

std::string os_name() {
    utsname names{};
    if (::uname(&names) == 0)
        return names.sysname;
#if defined(__APPLE__)
    return "Darwin";
#else
    return "Linux";
#endif
}

}  // namespace

std::optional<std::string> get_env(const std::string& name) {
    if (const char* value = std::getenv(name.c_str()))
        return std::string(value);
    return std::nullopt;
}

std::string executable_path() {
#if defined(__APPLE__)
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string path(size, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0)
        return {};
    path.resize(std::char_traits<char>::length(path.c_str()));
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(path_from_utf8(path), ec);
    return ec ? path : path_to_utf8(canonical);
#elif defined(__FreeBSD__)
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
    char buffer[PATH_MAX];
    size_t size = sizeof buffer;
    if (::sysctl(mib, 4, buffer, &size, nullptr, 0) != 0)
        return {};
    return std::string(buffer);
#else
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path_to_utf8(path);
#endif
}

OsFacts host_os_facts() {
    OsFacts facts;
    facts.os_name = os_name();
    facts.home_dir = home_directory();
    facts.app_dir = path_to_utf8(path_from_utf8(executable_path()).parent_path());
    facts.getenv = get_env;
    return facts;
}

}  // namespace tarnwick::platform
