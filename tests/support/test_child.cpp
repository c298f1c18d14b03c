// A child program for the process tests. Arguments are steps, run in order:
//   out:N        write N bytes to stdout      err:N       write N bytes to stderr
//   print:TEXT   write TEXT to stdout         eprint:TEXT write TEXT to stderr
//   sleep:MS     sleep MS milliseconds        ignore-term ignore SIGTERM from now on (POSIX)
//   exit:CODE    exit with CODE               raise:SIG   kill itself with signal SIG (POSIX)
//   spawn:FILE   start a copy of itself that sleeps 30 s and shares this one's standard
//                streams, and write that grandchild's process id into FILE (complete when the
//                file appears)
// Escapes in TEXT: \n, \r and \t. Without an exit step the program exits with 0.
// Or, as the only first argument:
//   --print-args          print every further argument as "[arg]", as the C runtime parsed it
//   --print-args-shell32  the same, as CommandLineToArgvW parses the command line (Windows)
// Arguments are UTF-8 text on every system; the output streams are binary.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// windows.h before shellapi.h
#include <shellapi.h>
#else
#include <spawn.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string unescape(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char next = text[++i];
            result += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
        } else {
            result += text[i];
        }
    }
    return result;
}

void write_bytes(std::FILE* stream, long long count) {
    std::string block(8192, 'x');
    for (std::size_t i = 63; i < block.size(); i += 64)
        block[i] = '\n';
    while (count > 0) {
        auto n = static_cast<std::size_t>(count < 8192 ? count : 8192);
        std::fwrite(block.data(), 1, n, stream);
        count -= static_cast<long long>(n);
    }
    std::fflush(stream);
}

#ifdef _WIN32

std::string to_utf8(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    return text;
}

std::vector<std::string> utf8_arguments(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(to_utf8(argv[i]));
    return args;
}

std::vector<std::string> shell32_arguments() {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args = utf8_arguments(count, argv);
    LocalFree(argv);
    return args;
}

// The grandchild shares this program's standard streams (they are inheritable here, as the
// parent handed them over) and runs in the same job.
long spawn_sleeping_copy() {
    wchar_t path[32768];
    GetModuleFileNameW(nullptr, path, 32768);
    std::wstring line = L"\"" + std::wstring(path) + L"\" sleep:30000";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(path, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info)) {
        return -1;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return static_cast<long>(info.dwProcessId);
}

#else

long spawn_sleeping_copy(const std::string& self) {
    char sleep_step[] = "sleep:30000";
    char* args[] = {const_cast<char*>(self.c_str()), sleep_step, nullptr};
    pid_t pid = -1;
    return posix_spawn(&pid, self.c_str(), nullptr, nullptr, args, ::environ) == 0 ? pid : -1;
}

#endif

void write_new_file(const std::string& path, const std::string& text) {
    const std::string partial = path + ".partial";
    if (std::FILE* file = std::fopen(partial.c_str(), "wb")) {
        std::fputs(text.c_str(), file);
        std::fclose(file);
        std::rename(partial.c_str(), path.c_str());
    }
}

void print_arguments(const std::vector<std::string>& args, std::size_t first) {
    for (std::size_t i = first; i < args.size(); ++i)
        std::printf("[%s]", args[i].c_str());
    std::fflush(stdout);
}

int run(const std::vector<std::string>& args) {
    if (args.size() > 1 && args[1] == "--print-args") {
        print_arguments(args, 2);
        return 0;
    }
#ifdef _WIN32
    if (args.size() > 1 && args[1] == "--print-args-shell32") {
        print_arguments(shell32_arguments(), 2);
        return 0;
    }
#endif
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto colon = arg.find(':');
        std::string verb = arg.substr(0, colon);
        std::string value = colon == std::string::npos ? "" : arg.substr(colon + 1);
        if (verb == "out") {
            write_bytes(stdout, std::atoll(value.c_str()));
        } else if (verb == "err") {
            write_bytes(stderr, std::atoll(value.c_str()));
        } else if (verb == "print") {
            std::fputs(unescape(value).c_str(), stdout);
            std::fflush(stdout);
        } else if (verb == "eprint") {
            std::fputs(unescape(value).c_str(), stderr);
            std::fflush(stderr);
        } else if (verb == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(value.c_str())));
        } else if (verb == "ignore-term") {
#ifndef _WIN32
            std::signal(SIGTERM, SIG_IGN);
#endif
        } else if (verb == "exit") {
            return std::atoi(value.c_str());
        } else if (verb == "raise") {
            std::raise(std::atoi(value.c_str()));
        } else if (verb == "spawn") {
#ifdef _WIN32
            write_new_file(value, std::to_string(spawn_sleeping_copy()));
#else
            write_new_file(value, std::to_string(spawn_sleeping_copy(args[0])));
#endif
        } else {
            std::fprintf(stderr, "test_child: unknown step %s\n", arg.c_str());
            return 100;
        }
    }
    return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    // Text mode would turn every "\n" into "\r\n" on the way out.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return run(utf8_arguments(argc, argv));
}
#else
int main(int argc, char** argv) {
    return run(std::vector<std::string>(argv, argv + argc));
}
#endif
