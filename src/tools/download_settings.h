#pragma once

#include <chrono>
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

// The settings in force: the compiled-in ones, or those of the innermost
// ScopedDownloadSettings.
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
