#include "platform/interrupt_signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/standard_input.h"
#endif

namespace tarnwick::platform {
namespace {

using namespace std::chrono_literals;

TEST(InterruptSignalsTest, WakeEndsAWaitWithoutARequest) {
    InterruptSignals signals;
    signals.wake();
    EXPECT_EQ(signals.wait(std::nullopt), 0);
    EXPECT_EQ(signals.wait(0ms), 0);
}

#ifdef _WIN32
// Windows has its own cases for console control events (interrupt_signals_win32_test.cpp) and for
// standard input (standard_input_win32_test.cpp).
TEST(InterruptSignalsTest, SignalsAndBrokenPipes) {
    GTEST_SKIP() << "POSIX only: SIGINT, SIGTERM, SIGHUP and SIGPIPE";
}
#else
TEST(InterruptSignalsTest, CountsRequestsAndTellsHowTheProgramWasStopped) {
    struct Case {
        int first;
        int exit_status;
    };
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
        SCOPED_TRACE(c.first);
        InterruptSignals signals;
        EXPECT_EQ(signals.count(), 0);
        EXPECT_EQ(signals.exit_status(), 0);
        ::raise(c.first);
        EXPECT_EQ(signals.wait(10s), 1);
        EXPECT_EQ(signals.exit_status(), c.exit_status);
        // A second request is counted too; this program goes on, so that it can clean up.
        ::raise(SIGINT);
        EXPECT_EQ(signals.wait(10s), 2);
        EXPECT_EQ(signals.count(), 2);
        EXPECT_EQ(signals.exit_status(), c.exit_status);
    }
}

// A reader that has gone away (a closed terminal's pipe) must not end the program before it has
// removed its files; afterwards the previous dispositions are back.
TEST(InterruptSignalsTest, BrokenPipeIsAnErrorWhileCaughtAndPreviousHandlersReturn) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ::sigaction(SIGTERM, &ignore, &before);
    {
        InterruptSignals signals;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ::close(fds[0]);
        errno = 0;
        EXPECT_EQ(::write(fds[1], "x", 1), -1);
        EXPECT_EQ(errno, EPIPE);
        ::close(fds[1]);
    }
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    ::sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    ::sigaction(SIGTERM, &before, nullptr);
}

// In a child process, since it changes the program's own standard input for good.
TEST(StandardInputTest, DetachPointsStandardInputAtTheNullDevice) {
    for (bool closed_before : {false, true}) {
        SCOPED_TRACE(closed_before ? "standard input closed" : "standard input open");
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (closed_before)
                ::close(STDIN_FILENO);
            detach_standard_input();
            char target[256] = {};
            const ssize_t n = ::readlink("/proc/self/fd/0", target, sizeof target - 1);
            const int flags = ::fcntl(STDIN_FILENO, F_GETFD);
            std::string text = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
            text += (flags >= 0 && (flags & FD_CLOEXEC) == 0) ? " inherited" : " not inherited";
            ssize_t written = ::write(report[1], text.data(), text.size());
            (void)written;
            ::_exit(0);
        }
        ::close(report[1]);
        char buffer[300] = {};
        const ssize_t n = ::read(report[0], buffer, sizeof buffer - 1);
        ::close(report[0]);
        ::waitpid(child, nullptr, 0);
        EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0),
                  "/dev/null inherited");
    }
}

#endif

}  // namespace
}  // namespace tarnwick::platform
