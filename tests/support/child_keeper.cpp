// child_keeper PROGRAM [ARGUMENTS...]: starts the program the way this project starts its tools,
// prints the child's process id on a line of its own, then waits for the child and exits with its
// status. A test kills this program to see what becomes of the child.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: child_keeper PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    std::vector<std::string> command(argv + 1, argv + argc);
    auto started =
        tarnwick::platform::ChildProcess::start(command, tarnwick::platform::OutputMode::inherit);
    if (!started.child) {
        std::fprintf(stderr, "%s\n", started.error.message.c_str());
        return 127;
    }
    std::printf("%ld\n", started.child->pid());
    std::fflush(stdout);
    std::optional<int> status;
    while (!status)
        status = started.child->wait_for(std::chrono::hours(1));
    return *status < 0 ? 128 - *status : *status;
}
