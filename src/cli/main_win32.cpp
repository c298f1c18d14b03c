// tarnwick-cli on Windows: the command line arrives as UTF-16 (wmain) and becomes UTF-8 text, and
// the console shows the UTF-8 this program writes. The C runtime has no line buffering; every log
// line is flushed anyway.
#include "platform/win32_text.h"
// win32_text.h brings in <windows.h> first.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli_main.h"
#include "cli/remove_silence_command.h"

namespace {

// Makes the console read this program's output as UTF-8 while it runs. The code page belongs to
// the console, which outlives the program, so the previous one is put back at the end.
class Utf8ConsoleOutput {
public:
    Utf8ConsoleOutput() : previous_(::GetConsoleOutputCP()) {
        if (previous_ != 0 && previous_ != CP_UTF8)
            ::SetConsoleOutputCP(CP_UTF8);
    }
    ~Utf8ConsoleOutput() {
        if (previous_ != 0 && previous_ != CP_UTF8)
            ::SetConsoleOutputCP(previous_);
    }
    Utf8ConsoleOutput(const Utf8ConsoleOutput&) = delete;
    Utf8ConsoleOutput& operator=(const Utf8ConsoleOutput&) = delete;

private:
    UINT previous_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Utf8ConsoleOutput console;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        try {
            args.push_back(tarnwick::platform::win32::to_utf8(argv[i]));
        } catch (const std::invalid_argument& error) {
            std::fprintf(stderr, "tarnwick-cli: argument %d: %s\n", i, error.what());
            return tarnwick::cli::exit_usage;
        }
    }
    return tarnwick::cli::run_cli(args);
}
