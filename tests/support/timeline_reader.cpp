/*
 * Checks timeline files with outside tools: read_timeline() has a Python script print a file as
 * JSON and parses that, while xml_problems() asks xmllint. Both send the tool's error output to a
 * scratch folder that lives until the function returns.
 */
#include "support/timeline_reader.h"

#include <gtest/gtest.h>

#include "support/test_host.h"
#include "support/test_support.h"

namespace tarnwick::test {

namespace fs = std::filesystem;

nlohmann::json read_timeline(const std::string& format, const fs::path& file, int nominal_fps) {
    const fs::path script = path(TARNWICK_TEST_SUPPORT_DIR) / "read_timeline.py";
    TempFolder scratch("tarnwick_reader_");
    const fs::path errors = scratch / "errors.txt";
    std::string command = shell_quoted(python_interpreter()) + " " + shell_quoted(utf8(script)) +
                          " " + format + " " + shell_quoted(utf8(file));
    if (nominal_fps > 0)
        command += " " + std::to_string(nominal_fps);
    const std::string out = capture(command + " 2>" + shell_quoted(utf8(errors)));
    try {
        return nlohmann::json::parse(out);
    } catch (const std::exception&) {
        // A refusal shows up as output that is not JSON, empty output included.
        ADD_FAILURE() << "the reader refused " << file << ": " << read_file(errors) << out;
        return nullptr;
    }
}

std::string xml_problems(const fs::path& file) {
    TempFolder scratch("tarnwick_xmllint_");
    const fs::path errors = scratch / "errors.txt";
    if (shell("xmllint --noout " + shell_quoted(utf8(file)) + " 2>" + shell_quoted(utf8(errors))) ==
        0)
        return {};
    const std::string text = read_file(errors);
    // An empty string would mean well-formed, so a failure without a message gets this text.
    return text.empty() ? "xmllint failed (is it installed?)" : text;
}

}  // namespace tarnwick::test
