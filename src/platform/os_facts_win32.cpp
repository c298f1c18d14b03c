#include "platform/win32_text.h"
// win32_text.h brings in <windows.h> first.
#include <filesystem>

#include "platform/os_facts.h"

namespace tarnwick::platform {

namespace {

std::string home_directory() {
    if (auto profile = get_env("USERPROFILE"); profile && !profile->empty())
        return *profile;
    auto drive = get_env("HOMEDRIVE");
    auto path = get_env("HOMEPATH");
    if (drive && path)
        return *drive + *path;
    return {};
}

}  // namespace

std::optional<std::string> get_env(const std::string& name) {
    std::wstring wide_name = win32::to_wide(name);
    ::SetLastError(ERROR_SUCCESS);
    DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
        // Zero means unset, or set to the empty text when no error is recorded.
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            return std::nullopt;
        return std::string();
    }
    std::wstring value(size, L'\0');
    DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return std::nullopt;
    value.resize(length < size ? length : 0);
    return win32::to_utf8(value);
}

std::string executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return win32::to_utf8(path);
        }
        path.resize(path.size() * 2);
    }
}

OsFacts host_os_facts() {
    OsFacts facts;
    facts.os_name = "Windows";
    facts.home_dir = home_directory();
    std::string executable = executable_path();
    auto slash = executable.find_last_of("\\/");
    facts.app_dir = slash == std::string::npos ? std::string() : executable.substr(0, slash);
    facts.getenv = get_env;
    return facts;
}

}  // namespace tarnwick::platform
