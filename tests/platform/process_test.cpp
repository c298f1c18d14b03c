#include "platform/process.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_tool.h"
#include "support/test_support.h"

namespace tarnwick::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<std::string> child(std::vector<std::string> steps) {
    steps.insert(steps.begin(), TARNWICK_TEST_CHILD);
    return steps;
}

std::unique_ptr<ChildProcess> start_ok(const std::vector<std::string>& argv,
                                       OutputMode mode = OutputMode::capture) {
    auto started = ChildProcess::start(argv, mode);
    EXPECT_TRUE(started.child) << started.error.message;
    return std::move(started.child);
}

// Waits for the child within a generous bound; a hang fails the test instead of blocking it.
int finish(ChildProcess& process, std::chrono::milliseconds bound = 60s) {
    auto status = process.wait_for(bound);
    EXPECT_TRUE(status.has_value()) << "child still running after " << bound.count() << " ms";
    return status.value_or(-1000);
}

using test::process_exists;

using test::killed_status;
using test::terminated_status;

// A program's file name: Windows starts programs by their ".exe".
std::string program_file(const std::string& name) {
    return test::on_windows ? name + ".exe" : name;
}

TEST(ChildProcessTest, CapturesStdoutAndStderrSeparately) {
    auto process = start_ok(child({"print:hello\\n", "eprint:oops\\n", "print:world", "exit:3"}));
    ASSERT_TRUE(process);
    EXPECT_GT(process->pid(), 0);
    EXPECT_EQ(finish(*process), 3);
    EXPECT_TRUE(process->finished());
    EXPECT_EQ(process->stdout_text(), "hello\nworld");
    EXPECT_EQ(process->stderr_text(), "oops\n");
    // A finished child keeps its status and its output.
    EXPECT_EQ(process->wait_for(0ms), 3);
    EXPECT_EQ(process->stdout_text(), "hello\nworld");
}

TEST(ChildProcessTest, ChildWithoutOutputGivesEmptyTexts) {
    auto process = start_ok(child({}));
    ASSERT_TRUE(process);
    EXPECT_EQ(finish(*process), 0);
    EXPECT_EQ(process->stdout_text(), "");
    EXPECT_EQ(process->stderr_text(), "");
}

TEST(ChildProcessTest, ReportsTheExitStatus) {
    for (int status : {0, 1, 42, 255}) {
        auto process = start_ok(child({"print:partial", "exit:" + std::to_string(status)}));
        ASSERT_TRUE(process);
        EXPECT_EQ(finish(*process), status);
    }
}

TEST(ChildProcessTest, ReportsASignalThatEndedTheChildNegated) {
    TARNWICK_SKIP_ON_WINDOWS("only POSIX ends processes by signals");
#ifndef _WIN32
    struct Case {
        std::vector<std::string> steps;
        int expected;
    };
    const Case cases[] = {
        {{"raise:9"}, -SIGKILL},
        {{"raise:15"}, -SIGTERM},
        {{"print:partial", "raise:" + std::to_string(SIGUSR1)}, -SIGUSR1},
    };
    for (const auto& c : cases) {
        auto process = start_ok(child(c.steps));
        ASSERT_TRUE(process);
        EXPECT_EQ(finish(*process), c.expected) << c.steps.front();
    }
#endif
}

// Megabytes on both streams: a reader that drained one pipe to its end before the other would
// leave the child blocked on the other, full pipe for ever.
TEST(ChildProcessTest, DrainsLargeOutputOnBothStreamsWithoutDeadlock) {
    constexpr long long kSize = 8LL * 1024 * 1024;
    const std::vector<std::vector<std::string>> orders = {
        {"out:" + std::to_string(kSize), "err:" + std::to_string(kSize)},
        {"err:" + std::to_string(kSize), "out:" + std::to_string(kSize)},
        {"out:100000", "err:100000", "out:" + std::to_string(kSize - 100000),
         "err:" + std::to_string(kSize - 100000)},
    };
    for (const auto& steps : orders) {
        auto process = start_ok(child(steps));
        ASSERT_TRUE(process);
        EXPECT_EQ(finish(*process), 0) << steps.front();
        EXPECT_EQ(process->stdout_text().size(), static_cast<std::size_t>(kSize));
        EXPECT_EQ(process->stderr_text().size(), static_cast<std::size_t>(kSize));
    }
}

TEST(ChildProcessTest, NormalizesLineBreaksOnBothStreams) {
    // The sleeps make the CR and the LF of one pair arrive in separate reads.
    auto process = start_ok(child({"print:a\\r\\nb\\rc\\r", "eprint:x\\r", "sleep:150",
                                   "print:\\nd\\r\\n", "eprint:\\ny\\r\\r\\nz"}));
    ASSERT_TRUE(process);
    EXPECT_EQ(finish(*process), 0);
    EXPECT_EQ(process->stdout_text(), "a\nb\nc\nd\n");
    EXPECT_EQ(process->stderr_text(), "x\ny\n\nz");
}

TEST(ChildProcessTest, KeepsOutputBytesUnchanged) {
    // UTF-8 and tabs pass through as they are.
    auto process = start_ok(child({"print:gr\xC3\xBC\xC3\x9F\\tdich\\n"}));
    ASSERT_TRUE(process);
    EXPECT_EQ(finish(*process), 0);
    EXPECT_EQ(process->stdout_text(), "gr\xC3\xBC\xC3\x9F\tdich\n");
}

// A sink takes standard output raw and in order, also when it is far larger than a pipe holds;
// standard error is still collected as text, and the sink's own error leaves wait_for().
TEST(ChildProcessTest, StdoutSinkGetsTheRawBytesWhileStderrIsCollected) {
    constexpr long long kSize = 8LL * 1024 * 1024;
    std::string streamed;
    std::size_t pieces = 0;
    auto started =
        ChildProcess::start(child({"print:a\r\nb\r", "eprint:x\r\n", "sleep:100", "print:\nc",
                                   "out:" + std::to_string(kSize), "err:1000"}),
                            OutputMode::capture, [&](std::string_view bytes) {
                                streamed.append(bytes);
                                ++pieces;
                            });
    ASSERT_TRUE(started.child) << started.error.message;
    EXPECT_EQ(finish(*started.child), 0);
    ASSERT_EQ(streamed.size(), 7 + static_cast<std::size_t>(kSize));
    EXPECT_EQ(streamed.substr(0, 7), "a\r\nb\r\nc");
    EXPECT_GT(pieces, 2u);
    EXPECT_EQ(started.child->stdout_text(), "");
    EXPECT_EQ(started.child->stderr_text().substr(0, 2), "x\n");
    EXPECT_EQ(started.child->stderr_text().size(), 1002u);

    auto failing = ChildProcess::start(
        child({"out:100000", "sleep:20000"}), OutputMode::capture,
        [](std::string_view) { throw std::runtime_error("no room for the samples"); });
    ASSERT_TRUE(failing.child);
    EXPECT_THROW(failing.child->wait_for(60s), std::runtime_error);
    const long pid = failing.child->pid();
    failing.child.reset();
    EXPECT_FALSE(process_exists(pid));
}

TEST(ChildProcessTest, TimeoutReturnsNothingAndOutputSoFarIsVisible) {
    auto process = start_ok(child({"print:early\\n", "sleep:20000"}));
    ASSERT_TRUE(process);
    // Waiting again after a time-out is allowed; the output arrives while waiting.
    for (int i = 0; i < 200 && process->stdout_text().empty(); ++i) {
        EXPECT_FALSE(process->wait_for(50ms).has_value());
    }
    EXPECT_EQ(process->stdout_text(), "early\n");
    EXPECT_FALSE(process->finished());

    auto before = Clock::now();
    EXPECT_TRUE(process->kill());
    EXPECT_EQ(finish(*process), killed_status);
    EXPECT_LT(Clock::now() - before, 10s);
    EXPECT_TRUE(process->finished());
    // Nothing is sent to a reaped child.
    EXPECT_FALSE(process->kill());
    EXPECT_FALSE(process->request_termination());
}

TEST(ChildProcessTest, ZeroTimeoutStillDrainsThePipes) {
    auto process = start_ok(child({"out:1000000", "err:1000000"}));
    ASSERT_TRUE(process);
    std::optional<int> status;
    auto give_up = Clock::now() + 60s;
    while (!status && Clock::now() < give_up) {
        status = process->wait_for(0ms);
        if (!status)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(process->stdout_text().size(), 1000000u);
}

TEST(ChildProcessTest, TerminationEndsTheChild) {
    auto process = start_ok(child({"sleep:20000"}));
    ASSERT_TRUE(process);
    EXPECT_TRUE(process->request_termination());
    EXPECT_EQ(finish(*process), terminated_status);
}

TEST(ChildProcessTest, ChildIgnoringSigtermIsKilled) {
    TARNWICK_SKIP_ON_WINDOWS("a termination request can be ignored only on POSIX (SIGTERM)");
    auto process = start_ok(child({"ignore-term", "print:ready", "sleep:20000"}));
    ASSERT_TRUE(process);
    // SIGTERM must come after the child has set itself up to ignore it.
    for (int i = 0; i < 400 && process->stdout_text().empty(); ++i)
        process->wait_for(25ms);
    ASSERT_EQ(process->stdout_text(), "ready");

    EXPECT_TRUE(process->request_termination());
    EXPECT_FALSE(process->wait_for(300ms).has_value());
    EXPECT_TRUE(process->kill());
    EXPECT_EQ(finish(*process), killed_status);
}

TEST(ChildProcessTest, GrandchildHoldingThePipesDoesNotHangTheWait) {
    // The child exits at once; the grandchild it starts shares both pipes and sleeps 30 s.
    test::TempFolder folder;
    const auto pid_file = folder / "grandchild";
    auto process = start_ok(
        child({"print:started\\n", "eprint:warned\\n", "spawn:" + test::utf8(pid_file), "exit:7"}));
    ASSERT_TRUE(process);
    auto before = Clock::now();
    EXPECT_EQ(finish(*process, 30s), 7);
    EXPECT_LT(Clock::now() - before, 10s);
    EXPECT_EQ(process->stdout_text(), "started\n");
    EXPECT_EQ(process->stderr_text(), "warned\n");
    test::end_process(std::stol(test::read_file(pid_file)));
}

TEST(ChildProcessTest, DestructorKillsAndReapsARunningChild) {
    long pid = 0;
    {
        auto process = start_ok(child({"sleep:30000"}));
        ASSERT_TRUE(process);
        pid = process->pid();
        ASSERT_TRUE(process_exists(pid));
    }
    // Killed and reaped: neither a running process nor a zombie is left.
    EXPECT_FALSE(process_exists(pid));
#ifndef _WIN32
    errno = 0;
    EXPECT_EQ(::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
#endif
}

TEST(ChildProcessTest, DestructorAfterTimeoutInInheritMode) {
    long pid = 0;
    {
        auto process = start_ok(child({"sleep:30000"}), OutputMode::inherit);
        ASSERT_TRUE(process);
        pid = process->pid();
        EXPECT_FALSE(process->wait_for(50ms).has_value());
    }
    EXPECT_FALSE(process_exists(pid));
}

#ifdef __linux__
// The pipes this process holds open, by their kernel names ("pipe:[1234]").
std::set<std::string> open_pipes() {
    std::set<std::string> pipes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (target.rfind("pipe:", 0) == 0)
            pipes.insert(target);
    }
    return pipes;
}

TEST(ChildProcessTest, PipesOfOtherChildrenDoNotLeakIntoAChild) {
    const auto pipes_before = open_pipes();
    auto first = start_ok(child({"sleep:30000"}));
    ASSERT_TRUE(first);
    // The second child (a shell) lists its open descriptors: apart from its own stdout and
    // stderr, it may hold only pipes that this process already had before the first child.
    auto second = start_ok({"/bin/sh", "-c", "ls -l /proc/$$/fd"});
    ASSERT_TRUE(second);
    EXPECT_EQ(finish(*second), 0);
    std::istringstream lines(second->stdout_text());
    std::string line;
    int listed = 0;
    while (std::getline(lines, line)) {
        auto arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        ++listed;
        std::string target = line.substr(arrow + 4);
        std::string fd =
            line.substr(line.rfind(' ', arrow - 1) + 1, arrow - line.rfind(' ', arrow - 1) - 1);
        if (fd == "1" || fd == "2" || target.rfind("pipe:", 0) != 0)
            continue;
        EXPECT_TRUE(pipes_before.count(target)) << "descriptor " << fd << " -> " << target;
    }
    EXPECT_GE(listed, 3);
    EXPECT_TRUE(first->kill());
}
#endif

TEST(ChildProcessTest, InheritModeWritesToThisProgramsStreams) {
    test::TempFolder folder;
    const auto out_path = folder / "out.txt";
    const auto err_path = folder / "err.txt";
    ChildProcess::StartResult started;
    std::optional<int> status;
    {
        test::ScopedStandardStreams redirect(out_path, err_path);
        started = ChildProcess::start(child({"print:to out\\r\\n", "eprint:to err", "exit:4"}),
                                      OutputMode::inherit);
        if (started.child)
            status = started.child->wait_for(60s);
    }
    ASSERT_TRUE(started.child) << started.error.message;
    EXPECT_EQ(status, 4);
    // Nothing is captured, and the bytes reach the streams unchanged.
    EXPECT_EQ(started.child->stdout_text(), "");
    EXPECT_EQ(started.child->stderr_text(), "");
    EXPECT_EQ(test::read_file(out_path), "to out\r\n");
    EXPECT_EQ(test::read_file(err_path), "to err");
}

struct StartErrorCase {
    std::string name;
    std::string contents;  // empty: no file is written
    unsigned mode;
    StartErrorKind kind;
    int code;
};

TEST(ChildProcessTest, TellsStartErrorsApart) {
    TARNWICK_SKIP_ON_WINDOWS(
        "mode bits, #! interpreters and errno texts (Windows: ChildProcessWin32Test)");
    test::TempFolder folder;
    const StartErrorCase cases[] = {
        {"missing", "", 0, StartErrorKind::not_found, ENOENT},
        {"not_executable", "#!/bin/sh\necho hi\n", 0644, StartErrorKind::permission_denied, EACCES},
        // An executable file the system cannot run is not handed to a shell.
        {"garbage", std::string("\x01\x02garbage\x00\xff not a program\n", 26), 0755,
         StartErrorKind::other, ENOEXEC},
        {"bad_interpreter", "#!/nonexistent/interpreter\n", 0755, StartErrorKind::not_found,
         ENOENT},
    };
    for (const auto& c : cases) {
        const auto path = folder / c.name;
        if (!c.contents.empty())
            test::write_file(path, c.contents, c.mode);
        auto started = ChildProcess::start({path.string(), "-version"}, OutputMode::capture);
        EXPECT_FALSE(started.child) << c.name;
        EXPECT_EQ(started.error.kind, c.kind) << c.name;
        EXPECT_EQ(started.error.code, c.code) << c.name;
        EXPECT_EQ(started.error.message, path.string() + ": " + std::strerror(c.code)) << c.name;
    }
}

TEST(ChildProcessTest, DirectoryAsProgramIsPermissionDenied) {
    TARNWICK_SKIP_ON_WINDOWS("exec of a directory fails with EACCES (Windows: not found)");
    test::TempFolder folder;
    auto started = ChildProcess::start({folder.path().string()}, OutputMode::capture);
    EXPECT_FALSE(started.child);
    EXPECT_EQ(started.error.kind, StartErrorKind::permission_denied);
}

TEST(ChildProcessTest, EmptyArgumentListIsAnError) {
    auto started = ChildProcess::start({}, OutputMode::capture);
    EXPECT_FALSE(started.child);
    EXPECT_EQ(started.error.kind, StartErrorKind::other);
}

TEST(ChildProcessTest, ArgumentsReachTheChildUnchanged) {
    const std::vector<std::string> args = {
        "two words", "", "$HOME", "'quoted'", "a\\b", "*", "tab\there", "line\nbreak", "%PATH%"};
    std::vector<std::string> argv = {TARNWICK_TEST_CHILD, "--print-args"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto process = start_ok(argv);
    ASSERT_TRUE(process);
    EXPECT_EQ(finish(*process), 0);
    EXPECT_EQ(process->stdout_text(),
              "[two words][][$HOME]['quoted'][a\\b][*][tab\there][line\nbreak][%PATH%]");
}

// The POSIX search along PATH (Windows: ProgramSearchWin32Test).
class ProgramSearchTest : public ::testing::Test {
protected:
    test::TempFolder folder;
    std::filesystem::path first = folder / "first";
    std::filesystem::path second = folder / "second";

    void SetUp() override {
        TARNWICK_SKIP_ON_WINDOWS("PATH entries separated by ':', execute bits, #! scripts");
        std::filesystem::create_directories(first);
        std::filesystem::create_directories(second);
    }
    std::string search_path() const {
        return first.string() + ":" + second.string() + ":/usr/bin:/bin";
    }
};

TEST_F(ProgramSearchTest, BareNameIsResolvedThroughPath) {
    test::write_file(second / "tarnwick_probe_tool", "#!/bin/sh\necho \"found $1\"\n");
    test::ScopedEnv path("PATH", search_path());

    EXPECT_EQ(find_program_in_path("tarnwick_probe_tool"),
              (second / "tarnwick_probe_tool").string());
    auto process = start_ok({"tarnwick_probe_tool", "-version"});
    ASSERT_TRUE(process);
    EXPECT_EQ(finish(*process), 0);
    EXPECT_EQ(process->stdout_text(), "found -version\n");
}

TEST_F(ProgramSearchTest, EarlierEntryWinsAndNonExecutableEntriesAreSkipped) {
    test::write_file(first / "tool_a", "#!/bin/sh\necho first\n");
    test::write_file(second / "tool_a", "#!/bin/sh\necho second\n");
    test::write_file(first / "tool_b", "#!/bin/sh\necho first\n", 0644);
    test::write_file(second / "tool_b", "#!/bin/sh\necho second\n");
    std::filesystem::create_directories(first / "tool_c");
    test::write_file(second / "tool_c", "#!/bin/sh\necho second\n");
    test::ScopedEnv path("PATH", search_path());

    for (const auto& [name, expected] : std::vector<std::pair<std::string, std::string>>{
             {"tool_a", "first\n"}, {"tool_b", "second\n"}, {"tool_c", "second\n"}}) {
        auto process = start_ok({name});
        ASSERT_TRUE(process) << name;
        EXPECT_EQ(finish(*process), 0) << name;
        EXPECT_EQ(process->stdout_text(), expected) << name;
    }
}

TEST_F(ProgramSearchTest, BareNameErrorsTellMissingFromNotExecutable) {
    test::write_file(first / "only_readable", "#!/bin/sh\necho hi\n", 0644);
    test::ScopedEnv path("PATH", search_path());

    auto missing = ChildProcess::start({"tarnwick_no_such_program"}, OutputMode::capture);
    EXPECT_FALSE(missing.child);
    EXPECT_EQ(missing.error.kind, StartErrorKind::not_found);
    EXPECT_EQ(missing.error.message,
              std::string("tarnwick_no_such_program: ") + std::strerror(ENOENT));
    EXPECT_EQ(find_program_in_path("tarnwick_no_such_program"), std::nullopt);

    auto denied = ChildProcess::start({"only_readable"}, OutputMode::capture);
    EXPECT_FALSE(denied.child);
    EXPECT_EQ(denied.error.kind, StartErrorKind::permission_denied);
    EXPECT_EQ(find_program_in_path("only_readable"), std::nullopt);
}

TEST_F(ProgramSearchTest, EmptyPathEntryMeansCurrentDirectory) {
    test::write_file(second / "here_tool", "#!/bin/sh\necho here\n");
    test::ScopedEnv path("PATH", "/usr/bin::/bin");
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(second);
    auto started = ChildProcess::start({"here_tool"}, OutputMode::capture);
    auto found = find_program_in_path("here_tool");
    std::filesystem::current_path(previous);

    ASSERT_TRUE(started.child) << started.error.message;
    EXPECT_EQ(finish(*started.child), 0);
    EXPECT_EQ(started.child->stdout_text(), "here\n");
    ASSERT_TRUE(found);
    EXPECT_EQ(std::filesystem::path(*found).filename(), "here_tool");
}

TEST(ProgramLookupTest, NameWithDirectoryIsNotSearched) {
    test::TempFolder folder;
    std::filesystem::create_directories(folder / "first");
    std::filesystem::create_directories(folder / "second");
    const auto tool = folder / "first" / program_file("tool");
    test::write_fake_tool(tool, test::tool_writing("direct\n"));
    test::ScopedEnv path("PATH", test::utf8(folder / "second"));
    EXPECT_EQ(find_program_in_path(test::utf8(tool)), test::utf8(tool));
    EXPECT_EQ(find_program_in_path(test::utf8(folder / "second" / program_file("tool"))),
              std::nullopt);
}

TEST(RunToCompletionTest, CollectsStatusAndBothStreams) {
    auto outcome =
        run_to_completion(child({"print:ffmpeg version 6\\r\\n", "eprint:note", "exit:2"}), 10s);
    EXPECT_FALSE(outcome.start_error);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_EQ(outcome.out, "ffmpeg version 6\n");
    EXPECT_EQ(outcome.err, "note");
}

TEST(RunToCompletionTest, KillsChildAtTimeout) {
    test::TempFolder folder;
    const auto pid_file = folder / "pid";
    // The tool records its process id so the test can check it is gone afterwards.
    test::FakeTool hanging = test::hanging_tool("partial\n");
    hanging.pid_file = pid_file;
    const auto tool = folder / program_file("hang");
    test::write_fake_tool(tool, hanging);
    auto before = Clock::now();
    auto outcome = run_to_completion({test::utf8(tool)}, 500ms);
    EXPECT_LT(Clock::now() - before, 10s);
    EXPECT_FALSE(outcome.start_error);
    EXPECT_TRUE(outcome.timed_out);
    EXPECT_EQ(outcome.out, "partial\n");
    long pid = std::stol(test::read_file(pid_file));
    EXPECT_FALSE(process_exists(pid));
}

TEST(RunToCompletionTest, ReportsStartError) {
    auto outcome = run_to_completion({"/nonexistent/tarnwick/ffmpeg", "-version"}, 1s);
    ASSERT_TRUE(outcome.start_error);
    EXPECT_EQ(outcome.start_error->kind, StartErrorKind::not_found);
    EXPECT_FALSE(outcome.timed_out);
}

}  // namespace
}  // namespace tarnwick::platform
