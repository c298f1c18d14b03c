/*
 * Holds the built-in list of FFmpeg download addresses and works out which settings apply at a
 * given moment. A scoped replacement wins outright; otherwise the built-in values are passed
 * through the environment overrides. The replacement sits in one process-wide slot that the scope
 * objects swap in and out.
 */
#include "tools/download_settings.h"

#include <sstream>
#include <utility>

#include "platform/os_facts.h"

namespace tarnwick {

namespace {

using platform::DigestKind;

// An empty slot means that no scope is active. As a function-local static it is constructed on
// first use, whatever the order in which other globals start up.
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
    // The same source also stands second in the Windows list, so both installers use one address
    // and one checksum file for it.
    settings.ffprobe_source = gyan_essentials;
    return settings;
}

DownloadSettings with_environment(
    DownloadSettings settings,
    const std::function<std::optional<std::string>(const std::string&)>& getenv) {
    if (const auto sources = getenv("TARNWICK_DOWNLOAD_SOURCES")) {
        std::vector<DownloadSource> list;
        std::istringstream words(*sources);
        // Extraction by >> skips runs of blanks, tabs and line breaks, so "a  b" gives two sources
        // and a blank value gives none, which leaves the lists alone.
        for (std::string url; words >> url;)
            list.push_back({url, "", DigestKind::sha256});
        if (!list.empty()) {
            settings.windows_sources = list;
            settings.macos_sources = list;
            settings.linux_sources = list;
            settings.ffprobe_source = list.front();
        }
    }
    // The value is tested for being blank but stored exactly as given.
    if (const auto bundle = getenv("TARNWICK_DOWNLOAD_CA_BUNDLE");
        bundle && bundle->find_first_not_of(" \t") != std::string::npos) {
        settings.ca_bundle = *bundle;
    }
    return settings;
}

DownloadSettings current_download_settings() {
    // A replacement bypasses the environment too, so variables set on the machine cannot alter it.
    if (replacement())
        return *replacement();
    const platform::OsFacts facts = platform::current_os_facts();
    // Calling an empty std::function would throw, so facts without a lookup function mean the
    // built-in settings.
    if (!facts.getenv)
        return default_download_settings();
    return with_environment(default_download_settings(), facts.getenv);
}

// The old slot content is kept in previous_, so scopes can nest; they must end in the reverse
// order of their creation for the right settings to return.
ScopedDownloadSettings::ScopedDownloadSettings(DownloadSettings settings)
    : previous_(std::exchange(replacement(), std::move(settings))) {}

ScopedDownloadSettings::~ScopedDownloadSettings() {
    replacement() = std::move(previous_);
}

}  // namespace tarnwick
