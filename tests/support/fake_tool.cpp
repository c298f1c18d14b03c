#include "support/fake_tool.h"

#include <fstream>

#include "support/test_support.h"

namespace tarnwick::test {

namespace fs = std::filesystem;

void write_fake_tool(const fs::path& path, const FakeTool& tool, unsigned mode) {
    write_file(path, fake_tool_contents(tool), mode);
}

FakeTool tool_writing(std::string out, std::string err, int status) {
    FakeTool tool;
    tool.out = std::move(out);
    tool.err = std::move(err);
    tool.status = status;
    return tool;
}

FakeTool hanging_tool(std::string out) {
    FakeTool tool;
    tool.out = std::move(out);
    tool.hang = true;
    return tool;
}

FakeTool fake_ffmpeg(std::optional<fs::path> run_log) {
    // `version` stays unset, so a "-version" run takes the ordinary path: it is logged, and it
    // waits for any `delay_ms` before the banner appears.
    FakeTool tool =
        tool_writing("ffmpeg version 6.0-fake Copyright (c) 2000-2023 the FFmpeg developers\n");
    tool.run_log = std::move(run_log);
    return tool;
}

FakeTool slow_ffmpeg(int delay_ms, std::optional<fs::path> run_log) {
    FakeTool tool = fake_ffmpeg(std::move(run_log));
    tool.delay_ms = delay_ms;
    return tool;
}

FakeTool fake_ffprobe(std::optional<fs::path> run_log) {
    FakeTool tool =
        tool_writing("ffprobe version 6.0-fake Copyright (c) 2007-2023 the FFmpeg developers\n");
    tool.run_log = std::move(run_log);
    return tool;
}

std::vector<std::string> read_run_log(const fs::path& run_log) {
    std::vector<std::string> lines;
    // A log that was never created fails to open, and the loop then yields no lines.
    std::ifstream in(run_log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::vector<std::string>> read_args_log(const fs::path& args_log) {
    // Each run: its argument count and a line break, then every argument followed by '\0'.
    std::vector<std::vector<std::string>> runs;
    const std::string text = read_file(args_log);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t line_end = text.find('\n', at);
        if (line_end == std::string::npos)
            break;
        const int count = std::stoi(text.substr(at, line_end - at));
        at = line_end + 1;
        std::vector<std::string> run;
        // The count, not a line break, ends a run, since arguments may hold line breaks
        // themselves. "2\n-i\0a b\0" gives one run of "-i" and "a b"; "0\n" gives an empty run.
        for (int i = 0; i < count && at <= text.size(); ++i) {
            const std::size_t end = text.find('\0', at);
            if (end == std::string::npos)
                break;
            run.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        runs.push_back(run);
    }
    return runs;
}

platform::OsFacts facts_for(const std::string& os_name, const fs::path& home,
                            const fs::path& app_dir, std::map<std::string, std::string> env) {
    platform::OsFacts facts;
    facts.os_name = os_name;
    facts.home_dir = utf8(home);
    facts.app_dir = utf8(app_dir);
    // The lambda owns the map, so lookups stay valid after this call returns and do not read the
    // real environment.
    facts.getenv = [env = std::move(env)](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end())
            return std::nullopt;
        return it->second;
    };
    return facts;
}

// The old directory is saved before the change. The working directory belongs to the whole
// process, so nested objects must end in reverse order.
ScopedWorkingDirectory::ScopedWorkingDirectory(const fs::path& path)
    : previous_(fs::current_path()) {
    fs::current_path(path);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
    // The error code overload keeps a failed return, such as to a deleted directory, from throwing
    // out of the destructor.
    std::error_code ec;
    fs::current_path(previous_, ec);
}

}  // namespace tarnwick::test
