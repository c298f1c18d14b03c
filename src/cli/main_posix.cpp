#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_main.h"

int main(int argc, char** argv) {
    // Line-buffered even into a pipe, so log lines keep their order with the tools' own output.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    return tarnwick::cli::run_cli(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
