// Appends one line per run to the file named by RESTART_PROBE_LOG:
//   "{pid}|{fd of the first run still open: yes/no/-}|{argc}|{arg}|{arg}|..."
// The first run leaves a descriptor open (without close-on-exec) and restarts; the second run
// exits with status 42.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "app/process_restart.h"

int main(int argc, char** argv) {
    const char* log_path = std::getenv("RESTART_PROBE_LOG");
    if (log_path == nullptr) {
        std::cerr << "RESTART_PROBE_LOG is not set\n";
        return 2;
    }
    int runs = 0;
    {
        std::ifstream in(log_path);
        for (std::string line; std::getline(in, line);) {
            ++runs;
        }
    }
    std::string fd_state = "-";
    if (const char* fd_text = std::getenv("RESTART_PROBE_FD")) {
        fd_state = ::fcntl(std::atoi(fd_text), F_GETFD) >= 0 ? "yes" : "no";
    }
    {
        std::ofstream out(log_path, std::ios::app);
        out << ::getpid() << '|' << fd_state << '|' << argc;
        for (int i = 0; i < argc; ++i)
            out << '|' << argv[i];
        out << '\n';
    }
    if (runs > 0) {
        return 42;
    }
    const int fd = ::open(log_path, O_RDONLY);  // deliberately without O_CLOEXEC
    ::setenv("RESTART_PROBE_FD", std::to_string(fd).c_str(), 1);
    std::cout << "first run done" << std::endl;
    try {
        tarnwick::restart_program();
    } catch (const std::exception& error) {
        std::cerr << "restart failed: " << error.what() << "\n";
        return 3;
    }
}
