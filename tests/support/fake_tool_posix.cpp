/*
 * Builds a shell script by appending one piece per requested behaviour; the order of the appends
 * is the order of a run, so the version probe exits before anything is logged.
 */
#include "support/fake_tool.h"
#include "support/test_support.h"

namespace tarnwick::test {

namespace fs = std::filesystem;

std::string fake_tool_contents(const FakeTool& tool) {
    std::string script = "#!/bin/sh\n";
    if (tool.version) {
        script += "if [ $# -eq 1 ] && [ \"$1\" = -version ]; then printf '%s' " +
                  shell_quoted(*tool.version) + "; exit 0; fi\n";
    }
    if (tool.run_log)
        script += "printf '%s\\n' \"$0\" >> " + shell_quoted(utf8(*tool.run_log)) + "\n";
    if (tool.args_log) {
        // The count leads and each argument ends in a NUL, so empty arguments and embedded
        // newlines survive.
        script += "{ printf '%s\\n' $#; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } >> " +
                  shell_quoted(utf8(*tool.args_log)) + "\n";
    }
    if (tool.delay_ms > 0) {
        // Adding 1000 and dropping the first digit keeps leading zeros: 2050 ms gives 1050, then
        // "050", so 2.050 seconds.
        script += "/bin/sleep " + std::to_string(tool.delay_ms / 1000) + "." +
                  std::to_string(1000 + tool.delay_ms % 1000).substr(1) + "\n";
    }
    if (!tool.out.empty())
        script += "printf '%s' " + shell_quoted(tool.out) + "\n";
    if (!tool.err.empty())
        script += "printf '%s' " + shell_quoted(tool.err) + " >&2\n";
    // The exec below keeps the process id, so $$ also names a hanging run's sleep.
    if (tool.pid_file)
        script += "printf '%s' $$ > " + shell_quoted(utf8(*tool.pid_file)) + "\n";
    if (tool.hang && tool.deaf_to_stop)
        script += "trap '' TERM INT\n";  // exec keeps them ignored
    if (tool.hang)
        script += "exec /bin/sleep 300\n";
    script += "exit " + std::to_string(tool.status) + "\n";
    return script;
}

void write_unstartable_file(const fs::path& path) {
    // The literal is split because E is a hex digit and would extend the \x7f escape.
    write_file(path,
               std::string("\x7f"
                           "ELF\x01\x01\x01 not really a program\n"),
               0755);
}

}  // namespace tarnwick::test
