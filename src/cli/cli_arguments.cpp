#include "cli/cli_arguments.h"

namespace tarnwick::cli {

namespace {

bool looks_like_option(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-';
}

}  // namespace

CliArguments parse_cli_arguments(const std::vector<std::string>& args) {
    bool help = false;
    bool version = false;
    bool check_tools = false;
    std::string unknown_option;
    std::vector<std::string> positional;

    bool options_ended = false;
    for (const std::string& arg : args) {
        if (options_ended || !looks_like_option(arg)) {
            positional.push_back(arg);
        } else if (arg == "--") {
            options_ended = true;
        } else if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--check-tools") {
            check_tools = true;
        } else if (unknown_option.empty()) {
            unknown_option = arg;
        }
    }

    CliArguments result;
    if (help) {
        result.action = CliAction::help;
    } else if (version) {
        result.action = CliAction::version;
    } else if (!unknown_option.empty()) {
        result.error = "unknown option '" + unknown_option + "'";
    } else if (check_tools) {
        if (positional.empty()) {
            result.action = CliAction::check_tools;
        } else {
            result.error = "--check-tools takes no file arguments";
        }
    } else if (positional.size() != 2) {
        result.error = positional.empty()       ? "missing INPUT and OUTPUT"
                       : positional.size() == 1 ? "missing OUTPUT"
                                                : "too many arguments (expected INPUT and OUTPUT)";
    } else {
        result.action = CliAction::remove_silence;
        result.input_path = positional[0];
        result.output_path = positional[1];
    }
    return result;
}

std::string usage_synopsis() {
    return "Usage: tarnwick-cli [--check-tools | INPUT OUTPUT]\n";
}

std::string usage_text() {
    return usage_synopsis() +
           "\n"
           "Removes the silent gaps from the video INPUT and writes the shorter video to OUTPUT\n"
           "(MP4, H.264 video and AAC audio; an existing OUTPUT is overwritten). Every log line\n"
           "goes to standard output; Ctrl-C cancels the run and removes its temporary files\n"
           "(a second Ctrl-C quits at once).\n"
           "\n"
           "Options:\n"
           "  --check-tools  report where ffmpeg and ffprobe were found, then exit\n"
           "  -h, --help     show this help, then exit\n"
           "  --version      show the version, then exit\n"
           "  --             end of options (for file names starting with '-')\n"
           "\n"
           "Exit status: 0 success, 1 failure, 2 usage error, 130 cancelled.\n";
}

}  // namespace tarnwick::cli
