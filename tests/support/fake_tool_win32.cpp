#include <stdexcept>
#include <string>

#include "support/fake_tool.h"
#include "support/test_support.h"

namespace tarnwick::test {

namespace fs = std::filesystem;

namespace {

// One "{name}={length}:{value}" entry of the behaviour that fake_tool reads from its own file.
std::string field(const std::string& name, const std::string& value) {
    return name + "=" + std::to_string(value.size()) + ":" + value;
}

}  // namespace

std::string fake_tool_contents(const FakeTool& tool) {
    static const std::string program = read_file(path(TARNWICK_FAKE_TOOL));
    if (program.empty())
        throw std::runtime_error("cannot read " TARNWICK_FAKE_TOOL);
    std::string fields = field("out", tool.out) + field("err", tool.err) +
                         field("status", std::to_string(tool.status)) +
                         field("hang", tool.hang ? "1" : "0") +
                         field("delay_ms", std::to_string(tool.delay_ms));
    if (tool.run_log)
        fields += field("run_log", utf8(*tool.run_log));
    if (tool.args_log)
        fields += field("args_log", utf8(*tool.args_log));
    if (tool.pid_file)
        fields += field("pid_file", utf8(*tool.pid_file));
    if (tool.version)
        fields += field("version", *tool.version);
    std::string length(8, '\0');
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<char>((fields.size() >> (8 * i)) & 0xFF);
    return program + fields + length + "TWFAKE01";
}

void write_unstartable_file(const fs::path& path) {
    // Neither a program nor a script Windows knows how to start.
    write_file(path, std::string("\x01\x02 not a program \xff\xfe\n", 20), 0755);
}

}  // namespace tarnwick::test
