#include "cli/cli_arguments.h"

#include <cmath>
#include <cstdlib>
#include <optional>

namespace tarnwick::cli {

namespace {

bool looks_like_option(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-';
}

// A whole argument read as a finite number ("-30", "0.25"), or nothing.
std::optional<double> read_number(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Options that take a value, given as "--name VALUE" or "--name=VALUE".
bool takes_value(const std::string& name) {
    return name == "--threshold" || name == "--min-silence" || name == "--lead" ||
           name == "--tail" || name == "-o" || name == "--output-dir" || name == "--plan";
}

// The value of "NAME=VALUE" or of "NAME VALUE" (moving `i` past it); nothing when missing.
std::optional<std::string> option_value(const std::vector<std::string>& args, std::size_t& i,
                                        const std::string& name) {
    if (name.size() < args[i].size())
        return args[i].substr(name.size() + 1);
    if (i + 1 < args.size())
        return args[++i];
    return std::nullopt;
}

// Stores one valued option; returns the problem, or an empty text.
std::string set_value(RenderRequest& render, const std::string& name, const std::string& value) {
    if (name == "-o" || name == "--output-dir") {
        if (value.empty())
            return name + " needs a folder";
        render.output_dir = value;
        return {};
    }
    if (name == "--plan") {
        if (value.empty())
            return "--plan needs a file";
        render.plan_file = value;
        return {};
    }
    if (name == "--threshold" && value == "auto") {
        render.threshold_db.reset();
        return {};
    }
    std::optional<double> number = read_number(value);
    if (!number)
        return "invalid value for " + name + ": '" + value + "'";
    if (name == "--threshold") {
        render.threshold_db = *number;
    } else if (name == "--min-silence") {
        if (*number <= 0.0)
            return "--min-silence must be greater than 0";
        render.min_silence = *number;
    } else {
        if (*number < 0.0)
            return name + " must not be negative";
        (name == "--lead" ? render.lead : render.tail) = *number;
    }
    return {};
}

}  // namespace

CliArguments parse_cli_arguments(const std::vector<std::string>& args) {
    bool help = false;
    bool version = false;
    bool check_tools = false;
    std::string unknown_option;
    std::vector<std::string> positional;

    RenderRequest render;
    bool render_options = false;
    std::optional<std::string> export_name;
    std::string value_error;

    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const std::string name = arg.substr(0, arg.find('='));
        if (options_ended || !looks_like_option(arg)) {
            positional.push_back(arg);
        } else if (takes_value(name)) {
            render_options = true;
            std::optional<std::string> value = option_value(args, i, name);
            std::string problem = value ? set_value(render, name, *value) : name + " needs a value";
            if (value_error.empty())
                value_error = problem;
        } else if (name == "--export") {
            export_name = option_value(args, i, name);
            if (!export_name && value_error.empty())
                value_error = "--export needs a format (" + export_format_choices() + ")";
        } else if (arg == "--fast" || arg == "--dry-run" || arg == "--json") {
            render_options = true;
            (arg == "--fast"      ? render.fast
             : arg == "--dry-run" ? render.dry_run
                                  : render.json) = true;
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
    } else if (!value_error.empty()) {
        result.error = value_error;
    } else if (check_tools) {
        if (positional.empty()) {
            result.action = CliAction::check_tools;
        } else {
            result.error = "--check-tools takes no file arguments";
        }
    } else if (export_name) {
        std::optional<ExportFormat> format = export_format_named(*export_name);
        if (!format) {
            result.error = "unknown export format '" + *export_name + "' (choose " +
                           export_format_choices() + ")";
        } else if (render.dry_run || render.json) {
            result.error = "--export writes a timeline; it takes neither --dry-run nor --json";
        } else if (!render.plan_file.empty()) {
            result.error = "--export plans the cut itself; it takes no --plan";
        } else if (positional.empty()) {
            result.error = "missing INPUT";
        } else {
            result.action = CliAction::export_timeline;
            result.export_request = {*format, positional, render.output_dir,
                                     silence_settings(render)};
        }
    } else if (render_options) {
        const bool per_clip_margins = render.min_silence || render.lead || render.tail;
        const bool tuned = per_clip_margins || render.threshold_db;
        if (!render.plan_file.empty() && tuned) {
            result.error = "--plan takes the cut from its file; it takes no tuning options";
        } else if (!render.plan_file.empty() &&
                   positional.size() > (render.dry_run || !render.output_dir.empty() ? 1u : 2u)) {
            result.error = "--plan cuts one INPUT";
        } else if (per_clip_margins && !render.fast && !render.dry_run) {
            result.error = "--min-silence, --lead and --tail need --fast (or --dry-run)";
        } else if (positional.empty()) {
            result.error = "missing INPUT";
        } else if (render.output_dir.empty() && !render.dry_run && positional.size() != 2) {
            result.error = positional.size() == 1
                               ? "missing OUTPUT (or -o DIR)"
                               : "several inputs need -o DIR (the folder for the outputs)";
        } else {
            result.action = CliAction::render;
            // A plan lies on the frame grid: only the one-pass render cuts it as it stands.
            if (!render.plan_file.empty())
                render.fast = true;
            if (render.output_dir.empty() && !render.dry_run) {
                render.inputs = {positional[0]};
                render.output_path = positional[1];
            } else {
                render.inputs = positional;
            }
            result.render = std::move(render);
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
    return "Usage: tarnwick-cli [--check-tools | INPUT OUTPUT]\n"
           "       tarnwick-cli [--fast] [--json] [tuning options] (INPUT OUTPUT | -o DIR "
           "INPUT...)\n"
           "       tarnwick-cli --dry-run [--fast] [--json] [tuning options] INPUT...\n"
           "       tarnwick-cli --export FORMAT [tuning options] [-o FILE_OR_DIR] INPUT...\n"
           "       tarnwick-cli --plan PLAN.json [--dry-run] [--json] INPUT [OUTPUT | -o DIR]\n";
}

std::string usage_text() {
    return usage_synopsis() +
           "\n"
           "Removes the silent gaps from the video INPUT and writes the shorter video to OUTPUT\n"
           "(MP4, H.264 video and AAC audio; an existing OUTPUT is overwritten). Every log line\n"
           "goes to standard output; Ctrl-C cancels the run and removes its temporary files\n"
           "(a second Ctrl-C kills the running ffmpeg at once, and the run still removes them).\n"
           "\n"
           "Options:\n"
           "  --check-tools  report where ffmpeg and ffprobe were found, then exit\n"
           "  --fast         render in one ffmpeg pass (decodes the input once, cuts on the\n"
           "                 frame grid, fades each joint); the output's lengths are checked\n"
           "  --dry-run      print the plan and the predicted output length; writes nothing\n"
           "  --json         one JSON object per line for the plan, progress and result\n"
           "  --export FORMAT\n"
           "                 write the --fast cut (tuning options included) as a timeline for\n"
           "                 an editor instead of a video: mlt, fcpxml, xml (Final Cut Pro 7),\n"
           "                 edl (CMX3600) or json (the plan). It refers to INPUT by its full\n"
           "                 path. -o names the file or a folder; by default it is written\n"
           "                 beside INPUT as {name}_no_silence.FORMAT\n"
           "  --plan FILE    render the cut saved in FILE instead of planning one (with --fast):\n"
           "                 the plan line of --dry-run --fast --json, or a plan written by\n"
           "                 --export json or the preview, segments edited or deleted by hand\n"
           "  -o, --output-dir DIR\n"
           "                 write each INPUT to DIR/{name}_no_silence.mp4 (several inputs)\n"
           "  --threshold DB     sound below this level is silence; without it (or with\n"
           "                     'auto') the level comes from the recording: its room and its\n"
           "                     speech are measured and the pauses between the words are cut\n"
           "  --min-silence SEC  shortest silence that is cut (default 0.5; needs --fast)\n"
           "  --lead SEC         kept before the sound resumes (default 0.07; needs --fast)\n"
           "  --tail SEC         kept after the sound stops (default 0.21; needs --fast)\n"
           "  -h, --help     show this help, then exit\n"
           "  --version      show the version, then exit\n"
           "  --             end of options (for file names starting with '-')\n"
           "\n"
           "Exit status: 0 success, 1 failure, 2 usage error; a stopped run: 130 Ctrl-C (SIGINT),\n"
           "143 SIGTERM, 129 SIGHUP (the terminal closed). A signal that was ignored when the\n"
           "program started (nohup, a background job) stays ignored. OUTPUT is replaced only by a\n"
           "run that succeeds.\n";
}

}  // namespace tarnwick::cli
