#include "tools/download_settings.h"

#include <utility>

namespace tarnwick {

namespace {

using platform::DigestKind;

std::optional<DownloadSettings>& replacement() {
    static std::optional<DownloadSettings> settings;
    return settings;
}

}  // namespace

DownloadSettings default_download_settings() {
    DownloadSettings settings;
    const std::string btbn = "https://github.com/BtbN/FFmpeg-Builds/releases/download/latest/";
    const std::string gyan = "https://www.gyan.dev/ffmpeg/builds/";
    const std::string johnvansickle = "https://johnvansickle.com/ffmpeg/";
    const DownloadSource gyan_essentials{gyan + "ffmpeg-release-essentials.zip",
                                         gyan + "ffmpeg-release-essentials.zip.sha256",
                                         DigestKind::sha256};
    settings.windows_sources = {
        {btbn + "ffmpeg-master-latest-win64-gpl.zip", btbn + "checksums.sha256",
         DigestKind::sha256},
        gyan_essentials,
        // This release publishes no checksum file.
        {"https://github.com/GyanD/codexffmpeg/releases/download/6.0/"
         "ffmpeg-6.0-essentials_build.zip",
         "", DigestKind::sha256},
    };
    // Neither macOS build site publishes a checksum file next to these addresses.
    settings.macos_sources = {
        {"https://ffmpeg.martin-riedl.de/redirect/latest/macos/amd64/release/ffmpeg.zip", "",
         DigestKind::sha256},
        {"https://www.osxexperts.net/ffmpeg6release.zip", "", DigestKind::sha256},
    };
    settings.linux_sources = {
        {johnvansickle + "builds/ffmpeg-git-amd64-static.tar.xz",
         johnvansickle + "builds/ffmpeg-git-amd64-static.tar.xz.md5", DigestKind::md5},
        {johnvansickle + "releases/ffmpeg-release-amd64-static.tar.xz",
         johnvansickle + "releases/ffmpeg-release-amd64-static.tar.xz.md5", DigestKind::md5},
    };
    settings.ffprobe_source = gyan_essentials;
    return settings;
}

DownloadSettings current_download_settings() {
    if (replacement())
        return *replacement();
    return default_download_settings();
}

ScopedDownloadSettings::ScopedDownloadSettings(DownloadSettings settings)
    : previous_(std::exchange(replacement(), std::move(settings))) {}

ScopedDownloadSettings::~ScopedDownloadSettings() {
    replacement() = std::move(previous_);
}

}  // namespace tarnwick
