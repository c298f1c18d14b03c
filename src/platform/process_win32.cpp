#include "platform/win32_text.h"
// win32_text.h brings in <windows.h> first.
#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/line_breaks.h"
#include "platform/process.h"

namespace tarnwick::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long the pipes are still read after the child has ended: a grandchild that inherited
// them may keep them open long after the child itself has gone.
constexpr auto kDrainGrace = std::chrono::milliseconds(250);
constexpr DWORD kPipeBufferSize = 64 * 1024;
constexpr UINT kTerminatedExitCode = 1;

std::system_error os_error(DWORD code, const std::string& what) {
    return std::system_error(static_cast<int>(code), std::system_category(), what);
}

void close_handle(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        ::CloseHandle(handle);
    handle = nullptr;
}

bool has_directory_part(const std::wstring& name) {
    return name.find_first_of(L"\\/") != std::wstring::npos ||
           (name.size() >= 2 && name[1] == L':');
}

bool has_extension(const std::wstring& name) {
    auto slash = name.find_last_of(L"\\/:");
    auto dot = name.find_last_of(L'.');
    return dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
}

bool is_file(const std::wstring& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring join(std::wstring directory, const std::wstring& name) {
    if (directory.empty())
        return name;
    if (directory.back() != L'\\' && directory.back() != L'/')
        directory += L'\\';
    return directory + name;
}

std::wstring module_directory() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring system_directory(UINT (*query)(LPWSTR, UINT)) {
    wchar_t buffer[MAX_PATH + 1];
    UINT length = query(buffer, MAX_PATH + 1);
    return length > 0 && length <= MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

std::wstring environment_path() {
    DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size == 0)
        return {};
    std::wstring value(size, L'\0');
    DWORD length = ::GetEnvironmentVariableW(L"PATH", value.data(), size);
    value.resize(length < size ? length : 0);
    return value;
}

// Looks a program up as CreateProcess does for a command line that starts with a bare name: the
// application's directory, the current directory, the system folders, then PATH; ".exe" is added
// to a name without an extension.
std::optional<std::wstring> resolve_program(const std::wstring& name) {
    if (name.empty())
        return std::nullopt;
    if (has_directory_part(name)) {
        if (is_file(name))
            return name;
        return std::nullopt;
    }
    std::wstring file = has_extension(name) ? name : name + L".exe";
    if (!file.empty() && file.back() == L'.')
        file.pop_back();  // "name." means: no extension

    std::vector<std::wstring> directories;
    directories.push_back(module_directory());
    {
        DWORD size = ::GetCurrentDirectoryW(0, nullptr);
        std::wstring current(size, L'\0');
        DWORD length = ::GetCurrentDirectoryW(size, current.data());
        current.resize(length < size ? length : 0);
        directories.push_back(current);
    }
    std::wstring system = system_directory(&::GetSystemDirectoryW);
    std::wstring windows = system_directory(&::GetWindowsDirectoryW);
    directories.push_back(system);
    if (!windows.empty())
        directories.push_back(join(windows, L"System"));
    directories.push_back(windows);

    // PATH entries are separated by ';' and may be quoted to hold one.
    std::wstring entry;
    bool quoted = false;
    for (wchar_t c : environment_path() + L';') {
        if (c == L'"') {
            quoted = !quoted;
        } else if (c == L';' && !quoted) {
            if (!entry.empty())
                directories.push_back(entry);
            entry.clear();
        } else {
            entry += c;
        }
    }

    for (const std::wstring& directory : directories) {
        if (directory.empty())
            continue;
        std::wstring candidate = join(directory, file);
        if (is_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

// Quotes one argument so that the C runtime's command-line parser gives it back unchanged:
// backslashes are literal except before a quote, where they are doubled.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    for (auto it = argument.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != argument.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == argument.end()) {
            // Before the closing quote every backslash is doubled.
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
            line += L'"';
        } else {
            line.append(backslashes, L'\\');
            line += *it;
        }
    }
    line += L'"';
}

std::wstring command_line(const std::vector<std::string>& argv) {
    std::wstring line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0)
            line += L' ';
        std::wstring argument = win32::to_wide(argv[i]);
        if (i == 0) {
            // The program name is parsed by simpler rules: quotes delimit it, nothing escapes.
            line += L'"';
            line += argument;
            line += L'"';
        } else {
            append_quoted(line, argument);
        }
    }
    return line;
}

StartError make_start_error(const std::string& program, DWORD code) {
    StartError error;
    error.code = static_cast<int>(code);
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_DRIVE:
            error.kind = StartErrorKind::not_found;
            break;
        case ERROR_ACCESS_DENIED:
            error.kind = StartErrorKind::permission_denied;
            break;
        default:
            error.kind = StartErrorKind::other;
    }
    std::string text = win32::error_text(code);
    // Some system texts hold a "%1" for the file name ("Bad EXE format for %1.").
    if (auto insert = text.find("%1"); insert != std::string::npos) {
        text.replace(insert, 2, program);
    }
    error.message = program + ": " + text;
    return error;
}

// The read end of one output pipe, read with overlapped I/O.
struct PipeReader {
    HANDLE handle = nullptr;
    HANDLE event = nullptr;
    OVERLAPPED overlapped{};
    std::array<char, kPipeBufferSize> buffer{};
    bool pending = false;

    bool open() const { return handle != nullptr; }

    // Waits for an outstanding read to be cancelled or completed, then closes everything.
    void close() {
        if (pending) {
            ::CancelIoEx(handle, &overlapped);
            DWORD ignored = 0;
            ::GetOverlappedResult(handle, &overlapped, &ignored, TRUE);
            pending = false;
        }
        close_handle(handle);
        close_handle(event);
    }
};

// A uniquely named pipe: the read end overlapped for this process, the write end inheritable
// for the child.
bool make_pipe(PipeReader& reader, HANDLE& write_end, DWORD& error) {
    static std::atomic<unsigned long> counter{0};
    std::wstring name = L"\\\\.\\pipe\\tarnwick-" + std::to_wstring(::GetCurrentProcessId()) +
                        L"-" + std::to_wstring(++counter) + L"-" +
                        std::to_wstring(::GetTickCount64());
    reader.handle = ::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        kPipeBufferSize, kPipeBufferSize, 0, nullptr);
    if (reader.handle == INVALID_HANDLE_VALUE) {
        reader.handle = nullptr;
        error = ::GetLastError();
        return false;
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    write_end = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (write_end == INVALID_HANDLE_VALUE) {
        write_end = nullptr;
        error = ::GetLastError();
        return false;
    }
    reader.event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (reader.event == nullptr) {
        error = ::GetLastError();
        return false;
    }
    return true;
}

// An inheritable copy of one of this program's standard handles, or nothing when it has none.
HANDLE inheritable_std_handle(DWORD which) {
    HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return nullptr;
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

// A job object that ends every process in it when its last handle is closed. Not inheritable.
HANDLE make_kill_on_close_job() {
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(job);
        ::SetLastError(error);
        return nullptr;
    }
    return job;
}

// Handles that exist only for the length of one start.
struct StartHandles {
    HANDLE out_write = nullptr;
    HANDLE err_write = nullptr;
    HANDLE std_in = nullptr;
    HANDLE std_out = nullptr;
    HANDLE std_err = nullptr;
    std::vector<char> attribute_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;

    ~StartHandles() {
        if (attributes)
            ::DeleteProcThreadAttributeList(attributes);
        for (HANDLE* handle : {&out_write, &err_write, &std_in, &std_out, &std_err}) {
            close_handle(*handle);
        }
    }
};

}  // namespace

struct ChildProcess::Impl {
    // The child and everything it starts run in this job. Closing the job's last handle ends
    // them all (kill-on-close), also when this program itself is ended from outside.
    HANDLE job = nullptr;
    HANDLE process = nullptr;
    DWORD process_id = 0;
    PipeReader out;
    PipeReader err;

    // Guards `exited` and the use of the process handle by the terminating calls.
    mutable std::mutex state_mutex;
    bool exited = false;
    int status = 0;
    std::optional<Clock::time_point> exited_at;

    mutable std::mutex output_mutex;
    std::string out_text;
    std::string err_text;
    LineBreakNormalizer out_normalizer;
    LineBreakNormalizer err_normalizer;
    OutputSink out_sink;  // when set, takes standard output instead of out_text

    std::atomic<bool> done{false};

    // Ends the child together with every process it started.
    bool terminate() {
        std::lock_guard lock(state_mutex);
        if (exited)
            return false;
        return ::TerminateJobObject(job, kTerminatedExitCode) != 0;
    }

    bool check_exit() {
        std::lock_guard lock(state_mutex);
        if (exited)
            return true;
        DWORD result = ::WaitForSingleObject(process, 0);
        if (result == WAIT_TIMEOUT)
            return false;
        if (result != WAIT_OBJECT_0)
            throw os_error(::GetLastError(), "waiting for the process");
        DWORD code = 0;
        if (!::GetExitCodeProcess(process, &code)) {
            throw os_error(::GetLastError(), "reading the exit code");
        }
        exited = true;
        exited_at = Clock::now();
        status = static_cast<int>(code);
        return true;
    }

    void append(bool is_out, const char* data, std::size_t size) {
        if (is_out && out_sink) {
            out_sink(std::string_view(data, size));
            return;
        }
        std::lock_guard lock(output_mutex);
        if (is_out) {
            out_normalizer.append({data, size}, out_text);
        } else {
            err_normalizer.append({data, size}, err_text);
        }
    }

    // Keeps one read outstanding on the pipe, taking in the reads that have completed. A bounded
    // number per call, so that a child that writes without pause cannot hold up the other pipe.
    void pump(PipeReader& reader, bool is_out) {
        for (int round = 0; reader.open() && round < 64; ++round) {
            if (reader.pending) {
                DWORD count = 0;
                if (!::GetOverlappedResult(reader.handle, &reader.overlapped, &count, FALSE)) {
                    DWORD error = ::GetLastError();
                    if (error == ERROR_IO_INCOMPLETE)
                        return;
                    reader.pending = false;
                    if (error == ERROR_BROKEN_PIPE || error == ERROR_OPERATION_ABORTED) {
                        reader.close();
                        return;
                    }
                    throw os_error(error, "reading the output of the process");
                }
                reader.pending = false;
                append(is_out, reader.buffer.data(), count);
            }
            reader.overlapped = OVERLAPPED{};
            reader.overlapped.hEvent = reader.event;
            ::ResetEvent(reader.event);
            if (!::ReadFile(reader.handle, reader.buffer.data(), kPipeBufferSize, nullptr,
                            &reader.overlapped)) {
                DWORD error = ::GetLastError();
                if (error == ERROR_BROKEN_PIPE) {
                    reader.close();
                    return;
                }
                if (error != ERROR_IO_PENDING) {
                    throw os_error(error, "reading the output of the process");
                }
            }
            reader.pending = true;
        }
    }

    std::optional<int> wait_for(std::chrono::milliseconds timeout) {
        if (done)
            return status;
        const auto deadline = Clock::now() + timeout;
        bool waited = false;
        while (true) {
            pump(out, true);
            pump(err, false);
            bool has_exited = check_exit();
            if (has_exited) {
                if ((out.open() || err.open()) && Clock::now() >= *exited_at + kDrainGrace) {
                    out.close();
                    err.close();
                }
                if (!out.open() && !err.open()) {
                    done = true;
                    return status;
                }
            }

            auto now = Clock::now();
            if (now >= deadline && waited)
                return std::nullopt;
            auto wait =
                now >= deadline
                    ? std::chrono::milliseconds(0)
                    : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                          std::chrono::milliseconds(1);
            if (has_exited) {
                wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          *exited_at + kDrainGrace - now) +
                                          std::chrono::milliseconds(1));
            }
            wait = std::max(wait, std::chrono::milliseconds(0));

            std::array<HANDLE, 3> handles{};
            DWORD count = 0;
            if (out.open())
                handles[count++] = out.event;
            if (err.open())
                handles[count++] = err.event;
            if (!has_exited)
                handles[count++] = process;
            DWORD milliseconds =
                static_cast<DWORD>(std::min<long long>(wait.count(), 24LL * 60 * 60 * 1000));
            DWORD result = ::WaitForMultipleObjects(count, handles.data(), FALSE, milliseconds);
            if (result == WAIT_FAILED)
                throw os_error(::GetLastError(), "waiting for the process");
            waited = true;
        }
    }

    ~Impl() {
        if (process != nullptr) {
            bool running;
            {
                std::lock_guard lock(state_mutex);
                running = !exited;
                if (running)
                    ::TerminateJobObject(job, kTerminatedExitCode);
            }
            if (running)
                ::WaitForSingleObject(process, INFINITE);
        }
        out.close();
        err.close();
        close_handle(process);
        // Whatever the child left running goes with the job.
        close_handle(job);
    }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChildProcess::~ChildProcess() = default;

ChildProcess::StartResult ChildProcess::start(const std::vector<std::string>& argv, OutputMode mode,
                                              OutputSink stdout_sink) {
    StartResult result;
    if (argv.empty()) {
        result.error.kind = StartErrorKind::other;
        result.error.code = ERROR_INVALID_PARAMETER;
        result.error.message = "no program to start";
        return result;
    }
    const std::string& program = argv[0];
    std::wstring line;
    try {
        line = command_line(argv);
    } catch (const std::invalid_argument& error) {
        result.error = make_start_error(program, ERROR_NO_UNICODE_TRANSLATION);
        result.error.message = program + ": an argument is " + error.what();
        return result;
    }
    std::optional<std::wstring> resolved = resolve_program(win32::to_wide(program));
    if (!resolved) {
        result.error = make_start_error(program, ERROR_FILE_NOT_FOUND);
        return result;
    }

    auto impl = std::make_unique<Impl>();
    StartHandles handles;
    auto fail = [&](DWORD code) {
        result.error = make_start_error(program, code);
        return std::move(result);
    };

    // Without a console of its own the child would open a new console window. A child that
    // writes to this program's own streams shares its console when there is one; every other
    // child runs without a console window.
    // Suspended until it is in its job, so that nothing it starts can escape the job. In a
    // console process group of its own, which ignores Ctrl-C: a Ctrl-C at a shared console
    // reaches this program alone, which decides what becomes of the child.
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                  CREATE_NEW_PROCESS_GROUP;
    if (mode == OutputMode::capture || ::GetConsoleWindow() == nullptr)
        flags |= CREATE_NO_WINDOW;

    handles.std_in = inheritable_std_handle(STD_INPUT_HANDLE);
    if (mode == OutputMode::capture) {
        impl->out_sink = std::move(stdout_sink);
        DWORD error = 0;
        if (!make_pipe(impl->out, handles.out_write, error))
            return fail(error);
        if (!make_pipe(impl->err, handles.err_write, error))
            return fail(error);
    } else {
        handles.std_out = inheritable_std_handle(STD_OUTPUT_HANDLE);
        handles.std_err = inheritable_std_handle(STD_ERROR_HANDLE);
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handles.std_in;
    startup.StartupInfo.hStdOutput =
        mode == OutputMode::capture ? handles.out_write : handles.std_out;
    startup.StartupInfo.hStdError =
        mode == OutputMode::capture ? handles.err_write : handles.std_err;

    // Only the handles meant for this child are inherited, never those of a child that another
    // thread starts at the same moment.
    std::vector<HANDLE> inherited;
    for (HANDLE handle : {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput,
                          startup.StartupInfo.hStdError}) {
        if (handle != nullptr &&
            std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) {
            inherited.push_back(handle);
        }
    }
    if (!inherited.empty()) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        handles.attribute_storage.resize(size);
        auto* list =
            reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(handles.attribute_storage.data());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            return fail(::GetLastError());
        }
        handles.attributes = list;
        if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         inherited.data(), inherited.size() * sizeof(HANDLE),
                                         nullptr, nullptr)) {
            return fail(::GetLastError());
        }
        startup.lpAttributeList = list;
    }

    impl->job = make_kill_on_close_job();
    if (impl->job == nullptr)
        return fail(::GetLastError());

    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(resolved->c_str(), line.data(), nullptr, nullptr,
                          inherited.empty() ? FALSE : TRUE, flags, nullptr, nullptr,
                          &startup.StartupInfo, &info)) {
        return fail(::GetLastError());
    }
    impl->process = info.hProcess;
    impl->process_id = info.dwProcessId;
    if (!::AssignProcessToJobObject(impl->job, info.hProcess)) {
        // A child outside the job could outlive this program: it never runs.
        const DWORD error = ::GetLastError();
        ::TerminateProcess(info.hProcess, kTerminatedExitCode);
        ::WaitForSingleObject(info.hProcess, INFINITE);
        ::CloseHandle(info.hThread);
        impl->exited = true;
        return fail(error);
    }
    const bool resumed = ::ResumeThread(info.hThread) != static_cast<DWORD>(-1);
    const DWORD resume_error = ::GetLastError();
    ::CloseHandle(info.hThread);
    if (!resumed) {
        ::TerminateJobObject(impl->job, kTerminatedExitCode);
        ::WaitForSingleObject(info.hProcess, INFINITE);
        impl->exited = true;
        return fail(resume_error);
    }
    // The write ends now belong to the child alone; StartHandles closes this program's copies.
    result.child.reset(new ChildProcess(std::move(impl)));
    return result;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    return impl_->wait_for(timeout);
}

bool ChildProcess::request_termination() {
    return impl_->terminate();
}

bool ChildProcess::kill() {
    return impl_->terminate();
}

std::string ChildProcess::stdout_text() const {
    std::lock_guard lock(impl_->output_mutex);
    return impl_->out_text;
}

std::string ChildProcess::stderr_text() const {
    std::lock_guard lock(impl_->output_mutex);
    return impl_->err_text;
}

bool ChildProcess::finished() const {
    return impl_->done;
}

long ChildProcess::pid() const {
    return static_cast<long>(impl_->process_id);
}

std::optional<std::string> find_program_in_path(const std::string& name) {
    try {
        auto found = resolve_program(win32::to_wide(name));
        if (!found)
            return std::nullopt;
        return win32::to_utf8(*found);
    } catch (const std::invalid_argument&) {
        return std::nullopt;  // a name that is not text names no program
    }
}

}  // namespace tarnwick::platform
