#include "platform/https_download.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/fs.h"
#include "platform/utf8_path.h"

namespace tarnwick::platform {

namespace {

constexpr long long kBlockSize = 8192;

// curl_global_init is not thread-safe; run it once for the whole program.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file != nullptr)
            std::fclose(file);
    }
};

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// State shared with the write callback of one transfer.
struct Transfer {
    CURL* handle = nullptr;
    std::chrono::steady_clock::duration wait_limit{};
    std::chrono::steady_clock::time_point last_data = std::chrono::steady_clock::now();
    curl_off_t last_received = 0;
    bool waited_too_long = false;
    std::FILE* file = nullptr;
    const ProgressReporter* progress = nullptr;
    long long total = -1;
    long long received = 0;
    long long blocks_reported = 0;
    bool started = false;
    std::string write_error;

    void report(long long count) {
        if (progress != nullptr && *progress)
            (*progress)(count, kBlockSize, total);
    }

    // The first call happens once the final response's headers are in, so the length is known.
    void start() {
        if (started)
            return;
        started = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length >= 0) {
            total = static_cast<long long>(length);
        }
        report(0);
    }

    // One report per completed block; with `finished`, the partial last block counts as one.
    void report_blocks(bool finished) {
        long long complete = received / kBlockSize;
        if (finished && received % kBlockSize != 0)
            complete += 1;
        while (blocks_reported < complete)
            report(++blocks_reported);
    }
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    transfer->start();
    if (bytes == 0)
        return 0;
    if (std::fwrite(data, 1, bytes, transfer->file) != bytes) {
        transfer->write_error = std::strerror(errno);
        return 0;  // makes curl stop with CURLE_WRITE_ERROR
    }
    transfer->received += static_cast<long long>(bytes);
    transfer->report_blocks(false);
    return bytes;
}

// Gives up when no byte arrived for the whole time-out. curl's own low-speed check averages over
// a few seconds and so reacts late; this one measures the silence itself.
int watch_for_silence(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (received != transfer->last_received) {
        transfer->last_received = received;
        transfer->last_data = now;
        return 0;
    }
    if (now - transfer->last_data >= transfer->wait_limit) {
        transfer->waited_too_long = true;
        return 1;  // makes curl stop with CURLE_ABORTED_BY_CALLBACK
    }
    return 0;
}

std::string curl_error_text(CURLcode code, const char* buffer) {
    if (buffer != nullptr && buffer[0] != '\0') {
        std::string text = buffer;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }
    return curl_easy_strerror(code);
}

}  // namespace

DownloadResult download_to_file(const std::string& url, const std::filesystem::path& target,
                                const ProgressReporter& progress, const DownloadOptions& options) {
    init_curl_once();
    DownloadResult result;

    std::unique_ptr<CURL, EasyCleanup> handle(curl_easy_init());
    if (!handle) {
        result.error = "cannot create an HTTP session";
        return result;
    }

    std::unique_ptr<std::FILE, FileCloser> file(open_file(target, "wb"));
    if (!file) {
        result.error = path_to_utf8(target) + ": " + std::strerror(errno);
        return result;
    }

    Transfer transfer;
    transfer.handle = handle.get();
    transfer.file = file.get();
    transfer.progress = &progress;

    char error_buffer[CURL_ERROR_SIZE] = {};
    const long timeout = static_cast<long>(options.network_timeout.count());
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // Only HTTPS, also after a redirect: a redirect to plain HTTP would drop the verification.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_bundle.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_bundle.c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Tarnwick/1.0");
    // Error statuses fail the transfer instead of writing the error page into the file.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    // The time-out bounds the connection and every wait for data, never the whole download:
    // a transfer that moves less than one byte per second for that long is given up.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeout);
    transfer.wait_limit = options.network_timeout;
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watch_for_silence);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_ABORTED_BY_CALLBACK && transfer.waited_too_long) {
        result.error =
            "Operation timed out: no data received for " + std::to_string(timeout) + " seconds";
        return result;
    }
    if (code != CURLE_OK) {
        result.error = code == CURLE_WRITE_ERROR && !transfer.write_error.empty()
                           ? path_to_utf8(target) + ": " + transfer.write_error
                           : curl_error_text(code, error_buffer);
        return result;
    }

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        result.error = "The server answered with HTTP status " + std::to_string(status);
        return result;
    }

    transfer.start();  // an empty body still gets its first report
    transfer.report_blocks(true);
    if (transfer.total >= 0 && transfer.received < transfer.total) {
        result.error = "Transferred a partial file: " + std::to_string(transfer.received) + " of " +
                       std::to_string(transfer.total) + " bytes received";
        return result;
    }

    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0) {
        result.error = path_to_utf8(target) + ": " + std::strerror(errno);
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace tarnwick::platform
