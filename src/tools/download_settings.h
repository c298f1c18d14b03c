#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/checksum.h"

namespace tarnwick {

// One archive to download. When its server publishes a checksum file beside it, the download
// is checked against that file before anything in it is extracted.
struct DownloadSource {
    std::string url;           // ends in the archive's file name, which picks the extraction
    std::string checksum_url;  // empty when the server publishes none
    platform::DigestKind checksum_kind = platform::DigestKind::sha256;
};

// Where FFmpeg builds come from and how they are fetched. Compiled in; tests replace it.
struct DownloadSettings {
    // Tried in this order by the full installer, per system family.
    std::vector<DownloadSource> windows_sources;
    std::vector<DownloadSource> macos_sources;
    std::vector<DownloadSource> linux_sources;  // also every family other than the two above
    // The Windows build that the ffprobe-only installer takes ffprobe.exe from.
    DownloadSource ffprobe_source;
    // A PEM file of the CAs to trust instead of the system's; empty for the system's own.
    std::string ca_bundle;
    // Bounds the connection and every wait for data, not the whole download.
    std::chrono::seconds network_timeout{30};
};

// The compiled-in settings.
DownloadSettings default_download_settings();

// The environment's say over `settings`, the way curl and OpenSSL let theirs name a CA file
// (CURL_CA_BUNDLE, SSL_CERT_FILE): a mirror of the builds, or the test server that the Windows
// installer's round trip downloads from. Whoever sets the environment already chooses which
// ffmpeg runs (PATH), so this gives nobody a new power.
//   TARNWICK_DOWNLOAD_SOURCES    addresses separated by blanks: every family's list, and the
//                                first one the ffprobe-only installer's source; no checksums
//   TARNWICK_DOWNLOAD_CA_BUNDLE  a PEM file of the CAs to trust instead of the system's
// Variables that are unset or blank change nothing.
DownloadSettings with_environment(
    DownloadSettings settings,
    const std::function<std::optional<std::string>(const std::string&)>& getenv);

// The settings in force: those of the innermost ScopedDownloadSettings, else the compiled-in
// ones as the environment of the OS facts in force leaves them.
DownloadSettings current_download_settings();

// Replaces the settings in force for its lifetime (tests only; not thread-safe against readers).
class ScopedDownloadSettings {
public:
    explicit ScopedDownloadSettings(DownloadSettings settings);
    ~ScopedDownloadSettings();
    ScopedDownloadSettings(const ScopedDownloadSettings&) = delete;
    ScopedDownloadSettings& operator=(const ScopedDownloadSettings&) = delete;

private:
    std::optional<DownloadSettings> previous_;
};

}  // namespace tarnwick
