#include <windows.h>
// windows.h first: tlhelp32.h needs its types.
#include <tlhelp32.h>

#include <string>

#include "app/gui_fixture.h"

namespace tarnwick::test {

int child_processes_named(const std::string& name) {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    const std::wstring wanted(name.begin(), name.end());
    const DWORD own = ::GetCurrentProcessId();
    int count = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        // The command name is the program's file name without ".exe".
        std::wstring exe = entry.szExeFile;
        if (exe.size() > 4 && ::_wcsicmp(exe.c_str() + exe.size() - 4, L".exe") == 0)
            exe.resize(exe.size() - 4);
        if (entry.th32ParentProcessID == own && ::_wcsicmp(exe.c_str(), wanted.c_str()) == 0)
            ++count;
    }
    ::CloseHandle(snapshot);
    return count;
}

}  // namespace tarnwick::test
