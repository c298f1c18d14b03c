// Child processes where Windows differs: one command line that every program parses itself, a
// job object around every child, and its own way of finding programs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_facts.h"
#include "platform/process.h"
#include "support/fake_tool.h"
#include "support/test_support.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::unique_ptr<ChildProcess> start_ok(const std::vector<std::string>& argv) {
    auto started = ChildProcess::start(argv, OutputMode::capture);
    EXPECT_TRUE(started.child) << started.error.message;
    return std::move(started.child);
}

// Waits until `file` exists (the test child writes it complete in one step).
bool wait_for_file(const fs::path& file, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool ends_within(long pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (test::process_exists(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The command line is one string that the child splits itself: both the C runtime's parser and
// CommandLineToArgvW must give back every argument as it was, whatever its quotes, backslashes,
// blanks and characters outside every code page.
TEST(ChildProcessWin32Test, ArgumentsRoundTripThroughBothCommandLineParsers) {
    const std::vector<std::string> args = {
        "",
        " ",
        "two words",
        "a\"b",
        "\"",
        "\"\"",
        "\\",
        "a\\",
        "a\\\\",
        "ends with a backslash and a blank \\",
        "back\\\"quote",
        "\\\\server\\share\\x.mp4",
        "C:\\Program Files\\ffmpeg\\bin\\ffmpeg.exe",
        "tab\there",
        "line\nbreak",
        "%PATH% ^&|<> !x!",
        "J\xC3\xBCrgen.mp4",
        "\xE6\x97\xA5\xE6\x9C\xAC.mp4",
        "emoji \xF0\x9F\x8E\xAC.mp4",
        "--filter=\"a b\"\\",
    };
    std::string expected;
    for (const std::string& arg : args)
        expected += "[" + arg + "]";
    for (const std::string parser : {"--print-args", "--print-args-shell32"}) {
        SCOPED_TRACE(parser);
        std::vector<std::string> argv = {TARNWICK_TEST_CHILD, parser};
        argv.insert(argv.end(), args.begin(), args.end());
        auto process = start_ok(argv);
        ASSERT_TRUE(process);
        EXPECT_EQ(process->wait_for(60s), 0);
        EXPECT_EQ(process->stdout_text(), expected);
    }
}

TEST(ChildProcessWin32Test, AnArgumentThatIsNotUtf8IsAStartError) {
    auto started =
        ChildProcess::start({TARNWICK_TEST_CHILD, "ok", "bad \xFF name.mp4"}, OutputMode::capture);
    EXPECT_FALSE(started.child);
    EXPECT_EQ(started.error.kind, StartErrorKind::other);
    EXPECT_NE(started.error.message.find("not valid UTF-8: bad \\xFF name.mp4"), std::string::npos)
        << started.error.message;
}

TEST(ChildProcessWin32Test, TellsStartErrorsApart) {
    test::TempFolder folder;
    test::write_unstartable_file(folder / "garbage.exe");
    struct Case {
        fs::path program;
        StartErrorKind kind;
    };
    const Case cases[] = {
        {folder / "missing.exe", StartErrorKind::not_found},
        {folder / "no folder" / "x.exe", StartErrorKind::not_found},
        {folder / "garbage.exe", StartErrorKind::other},
    };
    for (const Case& c : cases) {
        const std::string program = test::utf8(c.program);
        SCOPED_TRACE(program);
        auto started = ChildProcess::start({program, "-version"}, OutputMode::capture);
        EXPECT_FALSE(started.child);
        EXPECT_EQ(started.error.kind, c.kind);
        EXPECT_NE(started.error.code, 0);
        // The message names the program and gives the system's own text.
        EXPECT_EQ(started.error.message.rfind(program + ": ", 0), 0u) << started.error.message;
        EXPECT_GT(started.error.message.size(), program.size() + 2);
    }
}

// Every child runs in a job of its own: ending it ends what it started too.
TEST(ChildProcessWin32Test, TerminationEndsTheChildsWholeTree) {
    test::TempFolder folder;
    const auto grandchild_file = folder / "grandchild";
    for (const bool use_kill : {false, true}) {
        SCOPED_TRACE(use_kill ? "kill" : "request_termination");
        fs::remove(grandchild_file);
        auto process =
            start_ok({TARNWICK_TEST_CHILD, "spawn:" + test::utf8(grandchild_file), "sleep:30000"});
        ASSERT_TRUE(process);
        ASSERT_TRUE(wait_for_file(grandchild_file));
        const long grandchild = std::stol(test::read_file(grandchild_file));
        ASSERT_TRUE(test::process_exists(grandchild));

        EXPECT_TRUE(use_kill ? process->kill() : process->request_termination());
        EXPECT_EQ(process->wait_for(20s), 1);
        EXPECT_TRUE(ends_within(grandchild, 10s)) << "the grandchild outlived the termination";
    }
}

TEST(ChildProcessWin32Test, WhatAFinishedChildLeftRunningEndsWithItsObject) {
    test::TempFolder folder;
    const auto grandchild_file = folder / "grandchild";
    long grandchild = 0;
    {
        auto process = start_ok({TARNWICK_TEST_CHILD, "spawn:" + test::utf8(grandchild_file)});
        ASSERT_TRUE(process);
        // The child ends at once; the grandchild holds its pipes, which the wait stops draining.
        EXPECT_EQ(process->wait_for(20s), 0);
        ASSERT_TRUE(wait_for_file(grandchild_file));
        grandchild = std::stol(test::read_file(grandchild_file));
        EXPECT_TRUE(test::process_exists(grandchild));
    }
    EXPECT_TRUE(ends_within(grandchild, 10s)) << "the grandchild outlived its job";
}

// CreateProcess's own order: the application's folder, the current folder, the system folders,
// then PATH; ".exe" is added to a name without an extension.
class ProgramSearchWin32Test : public ::testing::Test {
protected:
    test::TempFolder folder;
    fs::path on_path = folder / "on_path";
    fs::path current = folder / "current";
    // A name no system folder holds, unique to this run.
    std::string name = "tarnwick_search_probe_" + std::to_string(std::random_device{}());

    void SetUp() override {
        fs::create_directories(on_path);
        fs::create_directories(current);
    }

    void place(const fs::path& dir, const std::string& says) {
        test::write_fake_tool(dir / (name + ".exe"), test::tool_writing(says));
    }

    std::string run_bare(const std::string& bare) {
        auto process = start_ok({bare, "-version"});
        if (!process)
            return "(not started)";
        process->wait_for(20s);
        return process->stdout_text();
    }
};

TEST_F(ProgramSearchWin32Test, ExeIsAddedToABareName) {
    place(on_path, "on path");
    test::ScopedEnv path("PATH", test::utf8(on_path));
    EXPECT_EQ(run_bare(name), "on path");
    EXPECT_EQ(run_bare(name + ".exe"), "on path");
    EXPECT_EQ(find_program_in_path(name), test::utf8(on_path / (name + ".exe")));
    // A name with another extension is taken as it is.
    EXPECT_EQ(find_program_in_path(name + ".com"), std::nullopt);
}

TEST_F(ProgramSearchWin32Test, TheCurrentFolderComesBeforePath) {
    place(on_path, "on path");
    place(current, "current");
    test::ScopedEnv path("PATH", test::utf8(on_path));
    test::ScopedWorkingDirectory cwd(current);
    EXPECT_EQ(run_bare(name), "current");
}

TEST_F(ProgramSearchWin32Test, TheApplicationFolderComesFirst) {
    const fs::path app = test::path(platform::host_os_facts().app_dir);
    const fs::path beside = app / (name + ".exe");
    place(on_path, "on path");
    place(current, "current");
    test::write_fake_tool(beside, test::tool_writing("beside the program"));
    test::ScopedEnv path("PATH", test::utf8(on_path));
    test::ScopedWorkingDirectory cwd(current);
    const std::string output = run_bare(name);
    fs::remove(beside);
    EXPECT_EQ(output, "beside the program");
}

TEST_F(ProgramSearchWin32Test, PathEntriesAreSeparatedBySemicolonsAndMayBeQuoted) {
    const fs::path odd = folder / "with;semicolon";
    fs::create_directories(odd);
    place(odd, "quoted entry");
    test::ScopedEnv path("PATH", test::utf8(folder / "missing") + ";\"" + test::utf8(odd) + "\"");
    EXPECT_EQ(run_bare(name), "quoted entry");
}

}  // namespace
}  // namespace tarnwick::platform
