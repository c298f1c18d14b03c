#include "platform/https_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <tuple>
#include <vector>

#include "support/https_test_server.h"
#include "support/test_support.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using test::HttpsTestServer;
using test::TempFolder;

struct Report {
    long long count, block_size, total;
    bool operator==(const Report&) const = default;
};

struct Outcome {
    DownloadResult result;
    std::vector<Report> reports;
    std::string body;
};

class HttpsDownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<TempFolder>("tarnwick_https_");
        fs::create_directories(root());
        test::write_file(root() / "10000.bin", pattern(10000), 0644);
        test::write_file(root() / "16384.bin", pattern(16384), 0644);
        test::write_file(root() / "100000.bin", pattern(100000), 0644);
        test::write_file(root() / "empty.bin", "", 0644);
        server_ = std::make_unique<HttpsTestServer>(root(), folder_->path());
    }
    static void TearDownTestSuite() {
        server_.reset();
        folder_.reset();
    }

    static fs::path root() { return folder_->path() / "www"; }

    static std::string pattern(std::size_t size) {
        std::string text(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            text[i] = static_cast<char>('a' + (i * 7) % 26);
        return text;
    }

    DownloadOptions trusted(std::chrono::seconds timeout = std::chrono::seconds(30)) const {
        return DownloadOptions{server_->ca_bundle().string(), timeout};
    }

    Outcome download(const std::string& url, const DownloadOptions& options) {
        Outcome outcome;
        const fs::path target = scratch_.path() / "download_0";
        outcome.result = download_to_file(
            url, target,
            [&](long long count, long long block_size, long long total) {
                outcome.reports.push_back({count, block_size, total});
            },
            options);
        outcome.body = test::read_file(target);
        return outcome;
    }

    static std::vector<Report> reports(std::vector<long long> counts, long long total) {
        std::vector<Report> result;
        for (long long count : counts)
            result.push_back({count, 8192, total});
        return result;
    }

    static std::unique_ptr<TempFolder> folder_;
    static std::unique_ptr<HttpsTestServer> server_;
    TempFolder scratch_{"tarnwick_https_target_"};
};

std::unique_ptr<TempFolder> HttpsDownloadTest::folder_;
std::unique_ptr<HttpsTestServer> HttpsDownloadTest::server_;

TEST_F(HttpsDownloadTest, ReportsOnceBeforeTheBodyAndOncePerBlock) {
    // (path, size, expected counts, announced total)
    const std::vector<std::tuple<std::string, std::size_t, std::vector<long long>, long long>>
        cases = {
            {"10000.bin", 10000, {0, 1, 2}, 10000},  // the partial last block counts as one
            {"16384.bin", 16384, {0, 1, 2}, 16384},  // whole blocks only: no extra report
            {"empty.bin", 0, {0}, 0},                // an empty body is still announced
            {"redirect/10000.bin", 10000, {0, 1, 2}, 10000},
        };
    for (const auto& [path, size, counts, total] : cases) {
        SCOPED_TRACE(path);
        Outcome outcome = download(server_->url(path), trusted());
        ASSERT_TRUE(outcome.result.ok) << outcome.result.error;
        EXPECT_EQ(outcome.body, pattern(size));
        EXPECT_EQ(outcome.reports, reports(counts, total));
    }
}

// wine's Schannel does not pass the server's TLS close (close_notify) on to curl, which then
// reads every body that ends with the connection as cut off.
constexpr const char* kWineMissesCloseNotify =
    "its Schannel hides the server's close_notify, so a body ending with the connection fails";

TEST_F(HttpsDownloadTest, ABodyWithoutALengthEndsWithTheConnection) {
    TARNWICK_SKIP_UNDER_WINE(kWineMissesCloseNotify);
    // No Content-Length: the total is -1.
    Outcome outcome = download(server_->url("nolength/10000.bin"), trusted());
    ASSERT_TRUE(outcome.result.ok) << outcome.result.error;
    EXPECT_EQ(outcome.body, pattern(10000));
    EXPECT_EQ(outcome.reports, reports({0, 1, 2}, -1));
}

TEST_F(HttpsDownloadTest, ABodyShorterThanAnnouncedFails) {
    TARNWICK_SKIP_UNDER_WINE(kWineMissesCloseNotify);
    Outcome outcome = download(server_->url("short/10000.bin"), trusted());
    EXPECT_FALSE(outcome.result.ok);
    EXPECT_NE(outcome.result.error.find("1000 bytes"), std::string::npos) << outcome.result.error;
}

TEST_F(HttpsDownloadTest, FailsWithThePlatformsErrorText) {
    // (url, options, a part of the expected error text)
    const std::vector<std::tuple<std::string, DownloadOptions, std::string>> cases = {
        {server_->url("missing.bin"), trusted(), "404"},
        {server_->url("10000.bin"),
         DownloadOptions{server_->untrusted_ca_bundle().string(), std::chrono::seconds(30)},
         "certificate"},
        // The certificate names 127.0.0.1 only.
        {"https://localhost:" + std::to_string(server_->port()) + "/10000.bin", trusted(),
         "localhost"},
        // Plain HTTP is never spoken.
        {"http://127.0.0.1:" + std::to_string(server_->port()) + "/10000.bin", trusted(), "http"},
    };
    for (const auto& [url, options, error_part] : cases) {
        SCOPED_TRACE(url);
        Outcome outcome = download(url, options);
        EXPECT_FALSE(outcome.result.ok);
        // Letter case differs between the TLS libraries ("certificate", "Certificate").
        std::string error = outcome.result.error;
        std::transform(error.begin(), error.end(), error.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        EXPECT_NE(error.find(error_part), std::string::npos) << outcome.result.error;
    }
}

TEST_F(HttpsDownloadTest, TheTimeoutBoundsEachWaitNotTheWholeTransfer) {
    using namespace std::chrono;
    // Four parts 0.7 s apart: longer than the time-out in all, but never silent for that long.
    Outcome slow = download(server_->url("slow/100000.bin"), trusted(seconds(2)));
    EXPECT_TRUE(slow.result.ok) << slow.result.error;
    EXPECT_EQ(slow.body, pattern(100000));

    // Silent after the first 4096 bytes: given up after about the time-out, not the 20 s stall.
    const auto start = steady_clock::now();
    Outcome stalled = download(server_->url("stall/100000.bin"), trusted(seconds(1)));
    EXPECT_FALSE(stalled.result.ok);
    // Well before the stall would end by itself.
    EXPECT_LT(steady_clock::now() - start, seconds(15));
    EXPECT_NE(stalled.result.error.find("timed out"), std::string::npos) << stalled.result.error;
    EXPECT_EQ(stalled.reports, reports({0}, 100000));
}

TEST_F(HttpsDownloadTest, ATargetThatCannotBeWrittenFailsNamingIt) {
    const fs::path target = scratch_.path() / "no_such_folder" / "download_0";
    DownloadResult result = download_to_file(server_->url("10000.bin"), target, {}, trusted());
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find(target.string()), std::string::npos) << result.error;
}

}  // namespace
}  // namespace tarnwick::platform
