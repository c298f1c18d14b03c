#pragma once

#include <string>
#include <vector>

#include "cli/export_command.h"
#include "cli/render_command.h"

namespace tarnwick::cli {

// What the command line asks for.
enum class CliAction {
    remove_silence,
    render,
    export_timeline,
    check_tools,
    help,
    version,
    usage_error
};

struct CliArguments {
    CliAction action = CliAction::usage_error;
    std::string input_path;   // remove_silence only
    std::string output_path;  // remove_silence only
    std::string error;        // usage_error only: what was wrong, one line
    RenderRequest render;  // render only: --fast, --dry-run, --json, -o DIR and the tuning options
    ExportRequest export_request;  // export_timeline only: --export FORMAT, -o and the tuning
};

// Parses the arguments after the program name. "--help" wins over everything else, then
// "--version"; "--" ends the options so that file names starting with '-' can be given.
CliArguments parse_cli_arguments(const std::vector<std::string>& args);

// The text printed by --help (ends with a line break).
std::string usage_text();

// The one-line synopsis shown after a usage error (ends with a line break).
std::string usage_synopsis();

}  // namespace tarnwick::cli
