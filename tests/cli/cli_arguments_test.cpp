/*
 * Runs the command-line program as a child process and checks its exit status and printed text for
 * a table of argument lists. Each table row becomes one test, which passes its arguments to
 * run_cli and compares the returned outcome with the row. Two further tests look more closely at
 * the help text and the version line. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cli/cli_process.h"
#include "support/test_support.h"

namespace tarnwick::test {
namespace {

struct ArgumentCase {
    std::string name;
    std::vector<std::string> args;
    int exit_status;
    std::string expected_out;  // must appear on standard output
    std::string expected_err;  // must appear on standard error
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const ArgumentCase& c, std::ostream* out) {
    *out << c.name;
}

class CliArgumentsTest : public testing::TestWithParam<ArgumentCase> {};

TEST_P(CliArgumentsTest, ExitStatusAndMessage) {
    const ArgumentCase& c = GetParam();
    CliOutcome outcome = run_cli(c.args);
    EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.all();
    // An empty expected string is found at position 0 of any text, so a row with "" places no
    // demand on that stream here.
    EXPECT_NE(outcome.out.find(c.expected_out), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.err.find(c.expected_err), std::string::npos) << outcome.err;
    // Status 2 marks a usage error; the DoubleDashEndsOptions row ends with 1 because its
    // arguments were accepted, so it skips these checks.
    if (c.exit_status == 2) {
        // A usage error names the synopsis and runs nothing.
        EXPECT_NE(outcome.err.find("Usage: tarnwick-cli"), std::string::npos);
        EXPECT_EQ(outcome.out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliArgumentsTest,
    testing::Values(
        ArgumentCase{
            "Help", {"--help"}, 0, "Usage: tarnwick-cli [--check-tools | INPUT OUTPUT]", ""},
        ArgumentCase{"ShortHelp", {"-h"}, 0, "--check-tools", ""},
        ArgumentCase{"HelpWinsOverFiles", {"in.mp4", "out.mp4", "--help"}, 0, "Usage:", ""},
        ArgumentCase{"HelpWinsOverUnknown", {"--bogus", "--help"}, 0, "Usage:", ""},
        ArgumentCase{"Version", {"--version"}, 0, "tarnwick-cli ", ""},
        ArgumentCase{"NoArguments", {}, 2, "", "missing INPUT and OUTPUT"},
        ArgumentCase{"OnlyInput", {"in.mp4"}, 2, "", "missing OUTPUT"},
        ArgumentCase{"ThreeFiles", {"a.mp4", "b.mp4", "c.mp4"}, 2, "", "too many arguments"},
        ArgumentCase{
            "UnknownOption", {"--bogus", "in.mp4", "out.mp4"}, 2, "", "unknown option '--bogus'"},
        ArgumentCase{
            "UnknownShortOption", {"-x", "in.mp4", "out.mp4"}, 2, "", "unknown option '-x'"},
        ArgumentCase{"CheckToolsWithFiles",
                     {"--check-tools", "in.mp4"},
                     2,
                     "",
                     "--check-tools takes no file arguments"},
        // After "--" a name starting with '-' is a file: the run starts and finds no such input.
        ArgumentCase{"DoubleDashEndsOptions",
                     {"--", "-in.mp4", "out.mp4"},
                     1,
                     "",
                     "Input file not found: -in.mp4"}),
    [](const testing::TestParamInfo<ArgumentCase>& info) { return info.param.name; });

// The help says how a run ends: each signal's exit status, what a second Ctrl-C does, and that
// an ignored signal stays ignored.
TEST(CliHelpTest, ExitStatusesOfAStoppedRun) {
    CliOutcome outcome = run_cli({"--help"});
    EXPECT_EQ(outcome.exit_status, 0);
    // Each part is searched for separately, so the order and layout of the help text may change,
    // but these wordings may not.
    for (const char* part : {"130 Ctrl-C (SIGINT)", "143 SIGTERM", "129 SIGHUP",
                             "a second Ctrl-C kills the running ffmpeg at once", "stays ignored"}) {
        EXPECT_NE(outcome.out.find(part), std::string::npos) << part << "\n" << outcome.out;
    }
}

TEST(CliVersionTest, PrintsOneLineWithTheVersionNumber) {
    CliOutcome outcome = run_cli({"--version"});
    EXPECT_EQ(outcome.exit_status, 0);
    // regex_match must cover the whole output: "tarnwick-cli 1.2.3\n" passes, while "tarnwick-cli
    // 1.2\n" or a second line fails.
    EXPECT_TRUE(
        std::regex_match(outcome.out, std::regex("tarnwick-cli [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << outcome.out;
}

}  // namespace
}  // namespace tarnwick::test
