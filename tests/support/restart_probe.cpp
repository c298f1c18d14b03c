// Appends one line per run to the file named by RESTART_PROBE_LOG:
//   "{pid}|{fd of the first run still open: yes/no/-}|{argc}|{arg}|{arg}|..."
// The first run leaves a descriptor open (without close-on-exec, POSIX only) and restarts through
// the program's own restart function; the second run exits with status 42.
#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/os_facts.h"
#include "platform/program_restart.h"
#include "platform/utf8_path.h"

namespace {

using tarnwick::platform::get_env;

// Whether the descriptor the first run left open reached this run ("-" on the first run).
std::string inherited_descriptor_state() {
#ifdef _WIN32
    return "-";
#else
    const auto fd_text = get_env("RESTART_PROBE_FD");
    if (!fd_text)
        return "-";
    return ::fcntl(std::atoi(fd_text->c_str()), F_GETFD) >= 0 ? "yes" : "no";
#endif
}

void leave_a_descriptor_open(const std::string& log_path) {
#ifndef _WIN32
    const int fd = ::open(log_path.c_str(), O_RDONLY);  // deliberately without O_CLOEXEC
    ::setenv("RESTART_PROBE_FD", std::to_string(fd).c_str(), 1);
#else
    (void)log_path;
#endif
}

}  // namespace

int main() {
    const auto log_text = get_env("RESTART_PROBE_LOG");
    if (!log_text) {
        std::cerr << "RESTART_PROBE_LOG is not set\n";
        return 2;
    }
    const auto log_path = tarnwick::platform::path_from_utf8(*log_text);
    // Looked at before this run opens anything that could take the descriptor's number.
    const std::string descriptor_state = inherited_descriptor_state();
    int runs = 0;
    {
        std::ifstream in(log_path);
        for (std::string line; std::getline(in, line);)
            ++runs;
    }
    const std::vector<std::string> args = tarnwick::platform::original_arguments();
    {
        std::ofstream out(log_path, std::ios::app | std::ios::binary);
        out << ::getpid() << '|' << descriptor_state << '|' << args.size();
        for (const std::string& arg : args)
            out << '|' << arg;
        out << '\n';
    }
    if (runs > 0)
        return 42;
    leave_a_descriptor_open(*log_text);
    std::cout << "first run done" << std::endl;
    try {
        tarnwick::platform::restart_program();
    } catch (const std::exception& error) {
        std::cerr << "restart failed: " << error.what() << "\n";
        return 3;
    }
}
