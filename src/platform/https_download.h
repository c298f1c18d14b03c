#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace tarnwick::platform {

struct DownloadOptions {
    // Extra CA bundle (PEM file) to trust instead of the system's; empty = system default.
    std::string ca_bundle;
    // Bounds the connection and each wait for data, not the whole transfer.
    std::chrono::seconds network_timeout{30};
};

// Called with count 0 before the first block, then once per 8192-byte block received so far
// (the last, partial block counting as one); total is the Content-Length or -1.
using ProgressReporter =
    std::function<void(long long count, long long block_size, long long total)>;

struct DownloadResult {
    bool ok = false;
    std::string error;  // the platform's description of what went wrong
};

// GET url over HTTPS (certificate and host name verified, redirects followed, HTTPS only) into
// `target`, writing the body as it arrives. A final status outside 200-299, a body shorter than
// announced, or no data for the whole network time-out fails.
DownloadResult download_to_file(const std::string& url, const std::filesystem::path& target,
                                const ProgressReporter& progress, const DownloadOptions& options);

}  // namespace tarnwick::platform
