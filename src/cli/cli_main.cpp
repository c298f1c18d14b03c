#include "cli/cli_main.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/check_tools.h"
#include "cli/cli_arguments.h"
#include "cli/export_command.h"
#include "cli/remove_silence_command.h"
#include "cli/render_command.h"

namespace tarnwick::cli {

int run_cli(const std::vector<std::string>& args) {
    CliArguments parsed = parse_cli_arguments(args);
    try {
        switch (parsed.action) {
            case CliAction::help:
                std::cout << usage_text();
                return exit_success;
            case CliAction::version:
                std::cout << "tarnwick-cli " << TARNWICK_VERSION << '\n';
                return exit_success;
            case CliAction::usage_error:
                std::cerr << "tarnwick-cli: " << parsed.error << '\n'
                          << usage_synopsis()
                          << "Try 'tarnwick-cli --help' for more information.\n";
                return exit_usage;
            case CliAction::check_tools:
                return check_tools(std::cout, std::cerr);
            case CliAction::export_timeline:
                return export_command(parsed.export_request, std::cout, std::cerr);
            case CliAction::render:
                return render_command(parsed.render, std::cout, std::cerr);
            case CliAction::remove_silence:
                return remove_silence_command(parsed.input_path, parsed.output_path, std::cout,
                                              std::cerr);
        }
    } catch (const std::exception& error) {
        std::cerr << "Error: " << error.what() << '\n';
    }
    return exit_failure;
}

}  // namespace tarnwick::cli
