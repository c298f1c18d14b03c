/*
 * Starts a second process from the same executable and command line, then ends this one. The
 * standard handles are made inheritable and named in an attribute list, which limits inheritance
 * to them; output is flushed before the new process can write to the same place. This process
 * exits only once CreateProcessW has succeeded, and otherwise an exception reaches the caller. The
 * new run gets the raw command line, while original_arguments serves callers that want it split
 * into UTF-8 strings.
 */
#include "platform/win32_text.h"
// win32_text.h brings in <windows.h> first; shellapi.h needs its types.
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <system_error>

#include "platform/program_restart.h"

namespace tarnwick::platform {

namespace {

[[noreturn]] void throw_last_error(const char* what) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// A path that does not fit is cut and the returned length equals the buffer size, so only a
// smaller length proves the path whole. The buffer doubles until then, from 260 to 520 characters
// and so on.
std::wstring own_executable() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            throw_last_error("cannot find the program's own executable");
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

std::vector<std::string> original_arguments() {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr)
        return args;
    // The array from CommandLineToArgvW must be released with LocalFree, also when a conversion or
    // push_back throws.
    try {
        for (int i = 0; i < count; ++i)
            args.push_back(win32::to_utf8(wide[i]));
    } catch (...) {
        ::LocalFree(wide);
        throw;
    }
    ::LocalFree(wide);
    return args;
}

void restart_program() {
    const std::wstring exe = own_executable();
    // The command line exactly as this run got it, so every argument keeps its quoting.
    std::wstring command_line = ::GetCommandLineW();

    // The new run writes where this one did; only the three standard handles are inherited.
    STARTUPINFOEXW startup{};
    // The size is that of the extended structure, which must go together with
    // EXTENDED_STARTUPINFO_PRESENT below.
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    std::vector<HANDLE> inherited;
    HANDLE* slots[] = {&startup.StartupInfo.hStdInput, &startup.StartupInfo.hStdOutput,
                       &startup.StartupInfo.hStdError};
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        HANDLE handle = ::GetStdHandle(which[i]);
        // A standard handle that is absent or cannot be made inheritable leaves its slot null, and
        // the others are still passed on.
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
            !::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
            continue;
        }
        *slots[i] = handle;
        // Output and error often share one handle. Both slots are then filled, but the list names
        // the handle once.
        if (std::find(inherited.begin(), inherited.end(), handle) == inherited.end())
            inherited.push_back(handle);
    }
    std::vector<char> attribute_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
    if (!inherited.empty()) {
        // This first call only reports how many bytes the list needs; the second one initialises
        // it in the storage.
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attribute_storage.resize(size);
        attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
        // The list keeps a pointer to the elements of inherited, not a copy, so that vector must
        // stay alive and unchanged until CreateProcessW has run.
        if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
            !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         inherited.data(), inherited.size() * sizeof(HANDLE),
                                         nullptr, nullptr)) {
            throw_last_error("cannot restart the program");
        }
        startup.lpAttributeList = attributes;
    }

    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, hence the modifiable copy. Inheritance must
    // be on for the handle list to be accepted.
    const BOOL started = ::CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr,
                                          inherited.empty() ? FALSE : TRUE,
                                          EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                                          nullptr, nullptr, &startup.StartupInfo, &info);
    if (attributes != nullptr)
        ::DeleteProcThreadAttributeList(attributes);
    if (!started)
        throw_last_error("cannot restart the program");
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    ::ExitProcess(0);
}

}  // namespace tarnwick::platform
