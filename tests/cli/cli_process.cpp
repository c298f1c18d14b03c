// The parts of the program runner that are the same on every system.
#include "cli/cli_process.h"

#include <system_error>

#include "support/test_support.h"

namespace tarnwick::test {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

CliOutcome run_cli(const std::vector<std::string>& args,
                   const std::map<std::string, std::optional<std::string>>& env,
                   const std::optional<fs::path>& cwd) {
    CliLaunch launch;
    // The program path has to come first, as argv[0]; the caller's arguments follow it, so callers
    // pass only what a user would type.
    launch.argv.push_back(TARNWICK_CLI_BINARY);
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.env = env;
    launch.cwd = cwd;
    CliProcess process(launch);
    return process.finish(milliseconds(60000));
}

std::vector<std::string> leftover_work_dirs(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code overload a folder that can't be opened gives an end iterator, so the
    // result is empty rather than an exception.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::string name = utf8(entry.path().filename());
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (name.rfind("silence_remover_", 0) == 0)
            names.push_back(name);
    }
    return names;
}

std::vector<std::string> leftover_staged_outputs(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::string name = utf8(entry.path().filename());
        // The marker sits inside the name, not at its start: in ".out.tarnwick-k3j9x2aa.mp4" it is
        // found at index 4.
        if (name.find(".tarnwick-") != std::string::npos)
            names.push_back(name);
    }
    return names;
}

}  // namespace tarnwick::test
