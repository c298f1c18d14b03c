#include "cli/cli_main.h"

int main(int argc, char** argv) {
    return tarnwick::cli::run_cli(argc, argv);
}
