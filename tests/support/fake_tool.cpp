#include "support/fake_tool.h"

#include <fstream>

#include "support/test_support.h"

namespace tarnwick::test {

namespace fs = std::filesystem;

namespace {

std::string single_quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

void write_fake_tool(const fs::path& path, const FakeTool& tool, unsigned mode) {
    std::string script = "#!/bin/sh\n";
    if (tool.run_log)
        script += "printf '%s\\n' \"$0\" >> " + single_quoted(tool.run_log->string()) + "\n";
    if (!tool.out.empty())
        script += "printf '%s' " + single_quoted(tool.out) + "\n";
    if (!tool.err.empty())
        script += "printf '%s' " + single_quoted(tool.err) + " >&2\n";
    if (tool.hang)
        script += "exec /bin/sleep 30\n";
    script += "exit " + std::to_string(tool.status) + "\n";
    write_file(path, script, mode);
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
    FakeTool tool =
        tool_writing("ffmpeg version 6.0-fake Copyright (c) 2000-2023 the FFmpeg developers\n");
    tool.run_log = std::move(run_log);
    return tool;
}

FakeTool fake_ffprobe(std::optional<fs::path> run_log) {
    FakeTool tool =
        tool_writing("ffprobe version 6.0-fake Copyright (c) 2007-2023 the FFmpeg developers\n");
    tool.run_log = std::move(run_log);
    return tool;
}

void write_unstartable_file(const fs::path& path) {
    write_file(path,
               std::string("\x7f"
                           "ELF\x01\x01\x01 not really a program\n"),
               0755);
}

std::vector<std::string> read_run_log(const fs::path& run_log) {
    std::vector<std::string> lines;
    std::ifstream in(run_log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

platform::OsFacts facts_for(const std::string& os_name, const fs::path& home,
                            const fs::path& app_dir, std::map<std::string, std::string> env) {
    platform::OsFacts facts;
    facts.os_name = os_name;
    facts.home_dir = home.string();
    facts.app_dir = app_dir.string();
    facts.getenv = [env = std::move(env)](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end())
            return std::nullopt;
        return it->second;
    };
    return facts;
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const fs::path& path)
    : previous_(fs::current_path()) {
    fs::current_path(path);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
    std::error_code ec;
    fs::current_path(previous_, ec);
}

}  // namespace tarnwick::test
