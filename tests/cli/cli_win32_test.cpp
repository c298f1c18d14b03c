// tarnwick-cli on Windows, with fake tools: file names outside every ANSI code page reach the
// tools and the file system as they are, and ending the program from outside takes its tools
// with it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_process.h"
#include "support/fake_tool.h"
#include "support/test_support.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kFfmpegBanner = "ffmpeg version 6.0-fake Copyright (c) the test\n";
const std::string kFfprobeBanner = "ffprobe version 6.0-fake Copyright (c) the test\n";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A temp folder with a "tools" folder for PATH and a local application-data folder of its own,
// so that no tool of this machine and no install directory of the user is found.
class CliWin32Test : public ::testing::Test {
protected:
    TempFolder temp{"tarnwick_cli_win32_"};
    fs::path tools = temp / "tools";
    fs::path local = temp / "local";

    void SetUp() override {
        fs::create_directories(tools);
        fs::create_directories(local);
    }

    std::map<std::string, std::optional<std::string>> environment() const {
        return {{"PATH", utf8(tools)}, {"LOCALAPPDATA", utf8(local)}, {"TMP", utf8(temp.path())}};
    }
};

// The file name must reach the program, its messages and every tool byte for byte: the command
// line arrives as UTF-16 and the names go on as UTF-8 and back to UTF-16 for the tools.
TEST_F(CliWin32Test, NamesOutsideTheCodePageReachTheTools) {
    const fs::path args_log = temp / "args.log";
    FakeTool ffmpeg = tool_writing(kFfmpegBanner);
    FakeTool ffprobe = tool_writing(kFfprobeBanner);
    ffmpeg.args_log = args_log;
    ffprobe.args_log = args_log;
    write_fake_tool(tools / "ffmpeg.exe", ffmpeg);
    write_fake_tool(tools / "ffprobe.exe", ffprobe);

    for (const std::string name :
         {"\xE6\x97\xA5\xE6\x9C\xAC.mp4", "J\xC3\xBCrgen \xF0\x9F\x8E\xAC.mp4"}) {
        SCOPED_TRACE(name);
        fs::remove(args_log);
        write_file(temp.path() / path(name), "not looked at by the fake tools", 0644);
        CliOutcome outcome = run_cli({name, "out.mp4"}, environment(), temp.path());

        // The input was found (no "Input file not found") and named to the tools as it is.
        EXPECT_FALSE(contains(outcome.all(), "not found")) << outcome.all();
        EXPECT_TRUE(contains(outcome.out, name)) << outcome.out;
        bool named = false;
        for (const std::vector<std::string>& run : read_args_log(args_log)) {
            for (const std::string& arg : run)
                named = named || arg == name;
        }
        EXPECT_TRUE(named) << "no tool got the name " << name;
    }
}

// The per-user install directory is made under LOCALAPPDATA with its name intact, not through
// the ANSI code page.
TEST_F(CliWin32Test, TheInstallDirectoryUnderANonAsciiLocalAppDataHasTheRightName) {
    const std::string user = "J\xC3\xBCrgen \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAC";
    const fs::path local_app_data = temp.path() / path(user) / "AppData" / "Local";
    fs::create_directories(local_app_data);
    auto env = environment();
    env["LOCALAPPDATA"] = utf8(local_app_data);

    // No ffmpeg anywhere: the locator falls back to its candidates, which makes the folder.
    CliOutcome outcome = run_cli({"--check-tools"}, env, temp.path());
    EXPECT_EQ(outcome.exit_status, 1) << outcome.all();
    EXPECT_TRUE(fs::is_directory(local_app_data / "Tarnwick" / "ffmpeg")) << outcome.all();
    // Nothing else was made beside the user's folder (a mangled twin of it, say).
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(temp.path()))
        entries.push_back(utf8(entry.path().filename()));
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{user, "local", "tools"}));
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A tool the program started must not outlive the program, however the program ends: here it is
// ended from outside (TerminateProcess), which runs none of its own code.
TEST_F(CliWin32Test, EndingTheProgramEndsTheToolItRuns) {
    const fs::path tool_pid = temp / "tool.pid";
    for (const auto& [name, banner] :
         {std::pair{"ffmpeg.exe", kFfmpegBanner}, std::pair{"ffprobe.exe", kFfprobeBanner}}) {
        // Passes the probes, then hangs in the first real command.
        FakeTool tool = hanging_tool();
        tool.version = banner;
        tool.pid_file = tool_pid;
        write_fake_tool(tools / name, tool);
    }
    write_file(temp / "in.mp4", "not looked at", 0644);

    CliLaunch launch;
    launch.argv = {TARNWICK_CLI_BINARY, "in.mp4", "out.mp4"};
    launch.env = environment();
    launch.cwd = temp.path();
    CliProcess cli(launch);
    ASSERT_TRUE(wait_until([&] { return fs::exists(tool_pid); }, 30s)) << "no tool was started";
    long tool = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            try {
                tool = std::stol(read_file(tool_pid));
            } catch (const std::exception&) {
                return false;
            }
            return true;
        },
        5s));
    ASSERT_TRUE(process_exists(tool));

    HANDLE program =
        ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(cli.pid()));
    ASSERT_NE(program, nullptr);
    EXPECT_TRUE(::TerminateProcess(program, 1));
    EXPECT_EQ(::WaitForSingleObject(program, 10000), WAIT_OBJECT_0);
    ::CloseHandle(program);

    // The test still holds the job it started the program in, so only the program's own job for
    // the tool can have ended it.
    EXPECT_TRUE(wait_until([&] { return !process_exists(tool); }, 10s))
        << "the tool outlived the program";
}

}  // namespace
}  // namespace tarnwick::test
