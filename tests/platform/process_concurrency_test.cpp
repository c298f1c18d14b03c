#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/process.h"
#include "support/test_support.h"

namespace tarnwick::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::killed_status;
using test::terminated_status;

std::unique_ptr<ChildProcess> start_child(std::vector<std::string> steps) {
    steps.insert(steps.begin(), TARNWICK_TEST_CHILD);
    auto started = ChildProcess::start(steps, OutputMode::capture);
    EXPECT_TRUE(started.child) << started.error.message;
    return std::move(started.child);
}

TEST(ProcessConcurrencyTest, TerminationFromAnotherThreadEndsAWaitInProgress) {
    struct Case {
        const char* name;
        bool (ChildProcess::*stop)();
        int expected;
    };
    const Case cases[] = {
        {"request_termination", &ChildProcess::request_termination, terminated_status},
        {"kill", &ChildProcess::kill, killed_status},
    };
    for (const auto& c : cases) {
        auto process = start_child({"print:working\\n", "sleep:30000"});
        ASSERT_TRUE(process);
        std::atomic<bool> sent{false};
        std::thread canceller([&] {
            // Wait until the child has written, which shows the owner is inside wait_for.
            while (process->stdout_text().empty())
                std::this_thread::sleep_for(5ms);
            sent = (process.get()->*c.stop)();
        });
        auto before = Clock::now();
        auto status = process->wait_for(60s);
        canceller.join();
        EXPECT_TRUE(sent) << c.name;
        EXPECT_EQ(status, c.expected) << c.name;
        EXPECT_LT(Clock::now() - before, 20s) << c.name;
        EXPECT_EQ(process->stdout_text(), "working\n") << c.name;
    }
}

// The child ends on its own while another thread keeps asking for its termination: the requests
// race with the reaping and must never reach a reaped (possibly recycled) process id.
TEST(ProcessConcurrencyTest, TerminationRacingWithTheChildsOwnEnd) {
    for (int round = 0; round < 20; ++round) {
        auto process = start_child({"print:x", "exit:5"});
        ASSERT_TRUE(process);
        std::atomic<bool> stop{false};
        std::thread canceller([&] {
            while (!stop) {
                process->request_termination();
                std::this_thread::yield();
            }
        });
        auto status = process->wait_for(60s);
        stop = true;
        canceller.join();
        ASSERT_TRUE(status.has_value());
        // Either the child exited by itself or the signal caught it first.
        EXPECT_TRUE(*status == 5 || *status == terminated_status) << *status;
        EXPECT_FALSE(process->request_termination());
        EXPECT_FALSE(process->kill());
    }
}

TEST(ProcessConcurrencyTest, OutputAndStateMayBeReadWhileWaiting) {
    auto process = start_child({"out:200000", "sleep:200", "err:200000"});
    ASSERT_TRUE(process);
    std::atomic<bool> stop{false};
    std::size_t seen = 0;
    std::thread reader([&] {
        while (!stop) {
            seen = std::max(seen, process->stdout_text().size() + process->stderr_text().size());
            (void)process->finished();
            std::this_thread::sleep_for(1ms);
        }
    });
    auto status = process->wait_for(60s);
    stop = true;
    reader.join();
    EXPECT_EQ(status, 0);
    EXPECT_LE(seen, 400000u);
    EXPECT_EQ(process->stdout_text().size(), 200000u);
    EXPECT_EQ(process->stderr_text().size(), 200000u);
}

TEST(ProcessConcurrencyTest, ChildrenStartedFromSeveralThreadsKeepTheirOwnOutput) {
    // Starting and waiting on several threads at once: each child's output reaches its own owner.
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                std::string text = "thread " + std::to_string(t) + " run " + std::to_string(i);
                auto process = start_child({"print:" + text, i % 2 ? "sleep:20" : "exit:0"});
                if (!process)
                    continue;
                auto status = process->wait_for(60s);
                if (status == 0 && process->stdout_text() == text)
                    ++good;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(good, kThreads * 5);
}

}  // namespace
}  // namespace tarnwick::platform
