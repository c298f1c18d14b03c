// How a child is set up and how it ends: its own process group, its signals, its descriptors,
// and that it never outlives the program that started it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/test_support.h"
#endif

namespace tarnwick::platform {
namespace {

#ifdef _WIN32
// Windows ends a child with everything it started through the child's job object
// (process_win32_test.cpp, cli_win32_test.cpp).
TEST(ChildLifetimeTest, ProcessGroupsSignalsAndDescriptors) {
    GTEST_SKIP() << "POSIX only: process groups, the parent-death signal, signal dispositions and "
                    "inherited descriptors";
}
#else

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::unique_ptr<ChildProcess> start_ok(const std::vector<std::string>& argv,
                                       OutputMode mode = OutputMode::capture) {
    auto started = ChildProcess::start(argv, mode);
    EXPECT_TRUE(started.child) << started.error.message;
    return std::move(started.child);
}

// Waits until the child has written a whole first line, and returns it.
std::string first_line(ChildProcess& process) {
    for (int i = 0; i < 400 && process.stdout_text().find('\n') == std::string::npos; ++i)
        process.wait_for(25ms);
    const std::string text = process.stdout_text();
    return text.substr(0, text.find('\n'));
}

// A process that is gone or only a zombie nobody has reaped yet.
bool has_ended(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;
    const std::size_t name_end = text.rfind(')');
    return name_end != std::string::npos && text.compare(name_end + 2, 1, "Z") == 0;
}

bool ends_within(long pid, std::chrono::seconds bound) {
    for (auto deadline = std::chrono::steady_clock::now() + bound;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
        if (has_ended(pid))
            return true;
    }
    return false;
}

// One line of /proc/<pid>/status ("SigBlk:\t0000000000000000"), its value only.
std::string status_field(const std::string& status_text, const std::string& field) {
    std::istringstream lines(status_text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", field.size() + 1));
    }
    return "(missing)";
}

unsigned long long signal_bit(int signal_number) {
    return 1ULL << (signal_number - 1);
}

TEST(ChildLifetimeTest, ChildLeadsAProcessGroupOfItsOwn) {
    auto process = start_ok({TARNWICK_TEST_CHILD, "sleep:30000"});
    ASSERT_TRUE(process);
    const pid_t pid = static_cast<pid_t>(process->pid());
    EXPECT_EQ(::getpgid(pid), pid);
    EXPECT_NE(::getpgid(pid), ::getpgrp());
    EXPECT_TRUE(process->kill());
}

// Whatever the tool started is in its group and ends with it.
TEST(ChildLifetimeTest, TerminationAndKillReachWhatTheChildStarted) {
    for (bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "kill" : "request_termination");
        auto process = start_ok({"/bin/sh", "-c", "sleep 30 & echo $!; wait"});
        ASSERT_TRUE(process);
        const std::string line = first_line(*process);
        ASSERT_FALSE(line.empty());
        const long grandchild = std::stol(line);
        EXPECT_TRUE(kill ? process->kill() : process->request_termination());
        EXPECT_TRUE(process->wait_for(20s).has_value());
        EXPECT_TRUE(ends_within(grandchild, 20s)) << "the shell's sleep outlived it";
    }
}

// The child is killed with the program that started it, even when that program is killed with
// SIGKILL and has no chance to do anything about it.
TEST(ChildLifetimeTest, ChildDoesNotOutliveAKilledParent) {
    auto keeper = start_ok({TARNWICK_CHILD_KEEPER, TARNWICK_TEST_CHILD, "sleep:60000"});
    ASSERT_TRUE(keeper);
    const std::string line = first_line(*keeper);
    ASSERT_FALSE(line.empty()) << keeper->stderr_text();
    const long grandchild = std::stol(line);
    EXPECT_FALSE(has_ended(grandchild));

    EXPECT_TRUE(keeper->kill());
    EXPECT_EQ(keeper->wait_for(20s), -SIGKILL);
    EXPECT_TRUE(ends_within(grandchild, 20s)) << "the tool outlived the program";
    if (!has_ended(grandchild))
        ::kill(static_cast<pid_t>(grandchild), SIGKILL);
}

// Whatever this program blocks, ignores or handles, the child starts with nothing blocked and
// default dispositions; only terminal reads and mode changes are ignored, so that a tool in its
// background group that finds a terminal on its standard input is not stopped.
TEST(ChildLifetimeTest, ChildStartsWithDefaultSignals) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction handle {};
    handle.sa_handler = [](int) {};
    struct sigaction old_int {
    }, old_term{}, old_hup{};
    ::sigaction(SIGINT, &ignore, &old_int);
    ::sigaction(SIGHUP, &ignore, &old_hup);
    ::sigaction(SIGTERM, &handle, &old_term);
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);

    auto process = start_ok({"/bin/cat", "/proc/self/status"});
    sigset_t mask_after;
    ::pthread_sigmask(SIG_SETMASK, &old_mask, &mask_after);
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGHUP, &old_hup, nullptr);
    ::sigaction(SIGTERM, &old_term, nullptr);

    ASSERT_TRUE(process);
    ASSERT_EQ(process->wait_for(20s), 0);
    const std::string status = process->stdout_text();
    EXPECT_EQ(status_field(status, "SigBlk"), "0000000000000000");
    EXPECT_EQ(std::stoull(status_field(status, "SigIgn"), nullptr, 16),
              signal_bit(SIGTTIN) | signal_bit(SIGTTOU));
    // This thread's own mask is as it was while the child was started.
    EXPECT_TRUE(sigismember(&mask_after, SIGUSR1));
    EXPECT_FALSE(sigismember(&mask_after, SIGINT));
}

// A descriptor this program opened without close-on-exec (as libraries do) stays here.
TEST(ChildLifetimeTest, OnlyTheThreeStandardStreamsReachTheChild) {
    test::TempFolder folder;
    const int stray = ::open((folder / "stray.txt").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(stray, 0);
    for (OutputMode mode : {OutputMode::capture, OutputMode::inherit}) {
        auto process = start_ok({TARNWICK_TEST_CHILD, "sleep:30000"}, mode);
        ASSERT_TRUE(process);
        // A leaked descriptor stays; one the child's own start-up code (a sanitizer's runtime)
        // opens for a moment goes again.
        std::set<std::string> descriptors;
        for (int i = 0; i < 100; ++i) {
            descriptors.clear();
            for (const auto& entry :
                 fs::directory_iterator("/proc/" + std::to_string(process->pid()) + "/fd"))
                descriptors.insert(entry.path().filename().string());
            if (descriptors.size() == 3)
                break;
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2"}));
        EXPECT_TRUE(process->kill());
    }
    ::close(stray);
}

#endif

}  // namespace
}  // namespace tarnwick::platform
