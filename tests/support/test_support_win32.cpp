// The test helpers on Windows. There is no shell and no Windows build of ffmpeg here: the tests
// that need them skip (TARNWICK_SKIP_WITHOUT_REAL_FFMPEG).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <system_error>

#include "platform/fs.h"
#include "platform/os_facts.h"
#include "platform/utf8_path.h"
#include "support/test_support.h"

namespace tarnwick::test {

namespace fs = std::filesystem;

namespace {

std::wstring wide(const std::string& text) {
    return path(text).native();
}

}  // namespace

TempFolder::TempFolder(const std::string& prefix) {
    const fs::path base = fs::temp_directory_path();
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        // `test::` is needed because inside the class a plain path names the member function. The
        // modulo gives a suffix from 0 to 99999999.
        const fs::path candidate = base / test::path(prefix + std::to_string(random() % 100000000));
        // CreateDirectoryW fails on a name that exists, so success means the folder is this
        // object's own. A taken name leads to another draw, up to 100 of them; a different error
        // ends the loop.
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "cannot create a temporary folder in " + utf8(base));
}

TempFolder::~TempFolder() {
    platform::remove_all_quietly(path_);
}

// The environment that CreateProcess hands to children and GetEnvironmentVariable reads; the C
// runtime's copy (getenv) is kept in step with it as far as it can: it has no empty variables.
namespace {

// The order matters: _wputenv_s takes an empty string as removal and also updates the process
// environment, so SetEnvironmentVariableW has to come second to leave a variable that exists but
// is empty. Without a value both calls remove it.
void set_variable(const std::string& name, const std::optional<std::string>& value) {
    ::_wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");
    ::SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Read before set_variable() overwrites the value that the destructor puts back.
    previous_ = platform::get_env(name_);
    set_variable(name_, value);
}

ScopedEnv::~ScopedEnv() {
    set_variable(name_, previous_);
}

bool under_wine() {
    // ntdll.dll is loaded in every Windows process, and wine's own copy exports this extra
    // function. The answer cannot change while the program runs, so it is kept.
    static const bool wine =
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

bool process_exists(long pid) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                   static_cast<DWORD>(pid));
    if (process == nullptr)
        return false;
    // An ended process can still be opened while someone holds a handle to it, so opening it
    // proves nothing. Its handle is signalled once it ends: a wait of 0 ms that times out means it
    // still runs.
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

void end_process(long pid) {
    // TerminateProcess returns before the process is gone, so SYNCHRONIZE is asked for too and the
    // wait below gives it up to 10 seconds to end.
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr)
        return;
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, 10000);
    ::CloseHandle(process);
}

// `out` and `err` are the process's own handles, borrowed and put back; the two file handles are
// opened by the constructor and closed by the destructor.
struct ScopedStandardStreams::Saved {
    HANDLE out = nullptr;
    HANDLE err = nullptr;
    HANDLE out_file = INVALID_HANDLE_VALUE;
    HANDLE err_file = INVALID_HANDLE_VALUE;
};

ScopedStandardStreams::ScopedStandardStreams(const fs::path& out, const fs::path& err)
    : saved_(std::make_unique<Saved>()) {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_->out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    saved_->err = ::GetStdHandle(STD_ERROR_HANDLE);
    auto create = [](const fs::path& file) {
        // The sharing flags let others open the file for reading or writing while this handle is
        // still open.
        return ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    saved_->out_file = create(out);
    saved_->err_file = create(err);
    ::SetStdHandle(STD_OUTPUT_HANDLE, saved_->out_file);
    ::SetStdHandle(STD_ERROR_HANDLE, saved_->err_file);
}

ScopedStandardStreams::~ScopedStandardStreams() {
    ::SetStdHandle(STD_OUTPUT_HANDLE, saved_->out);
    ::SetStdHandle(STD_ERROR_HANDLE, saved_->err);
    ::CloseHandle(saved_->out_file);
    ::CloseHandle(saved_->err_file);
}

int shell(const std::string& command_line) {
    // A test that gets here without skipping fails with this message instead of working on an
    // empty result.
    throw std::logic_error("no shell on Windows: " + command_line);
}

std::string capture(const std::string& command_line) {
    throw std::logic_error("no shell on Windows: " + command_line);
}

std::string real_ffmpeg() {
    throw std::logic_error("no Windows build of ffmpeg here");
}

std::string real_ffprobe() {
    throw std::logic_error("no Windows build of ffprobe here");
}

void write_ffmpeg_wrapper(const fs::path&, const std::string&, const std::string&) {
    throw std::logic_error("the ffmpeg wrapper is a shell script, and no Windows ffmpeg is here");
}

// Nothing is made: the tests that need media skip on Windows before they look at it, but may
// name their media in member initializers that run first.
void make_media(const fs::path&, const std::string&) {}

double probe_duration(const fs::path&, const std::string&) {
    return -1.0;
}

int child_processes_named(const std::string& name) {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    const DWORD own = ::GetCurrentProcessId();
    const std::wstring plain = wide(name);
    const std::wstring program = plain + L".exe";
    int count = 0;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is filled in first.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        const std::wstring exe = entry.szExeFile;
        // The comparison ignores letter case: for "ffmpeg", a program "FFMPEG.EXE" counts.
        if (entry.th32ParentProcessID == own && (::_wcsicmp(exe.c_str(), plain.c_str()) == 0 ||
                                                 ::_wcsicmp(exe.c_str(), program.c_str()) == 0))
            ++count;
    }
    ::CloseHandle(snapshot);
    return count;
}

std::size_t decoded_video_frames(const fs::path&) {
    throw std::logic_error("no Windows build of ffmpeg here");
}

std::size_t decoded_audio_samples(const fs::path&) {
    throw std::logic_error("no Windows build of ffmpeg here");
}

}  // namespace tarnwick::test
