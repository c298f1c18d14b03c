#include "tools/verified_download.h"

#include <fstream>
#include <sstream>

#include "platform/checksum.h"
#include "platform/fs.h"

namespace tarnwick {

namespace fs = std::filesystem;

std::string file_name_of_address(const std::string& url) {
    const std::string path = url.substr(0, url.find_first_of("?#"));
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

platform::DownloadResult download_verified(const DownloadSource& source, const fs::path& target,
                                           const platform::ProgressReporter& progress,
                                           const DownloadSettings& settings) {
    const platform::DownloadOptions options{settings.ca_bundle, settings.network_timeout};
    platform::DownloadResult result =
        platform::download_to_file(source.url, target, progress, options);
    if (!result.ok || source.checksum_url.empty())
        return result;

    fs::path listing_file = target;
    listing_file += ".checksum";
    platform::DownloadResult listing =
        platform::download_to_file(source.checksum_url, listing_file, {}, options);
    std::string listing_text;
    if (listing.ok) {
        std::ifstream in(listing_file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        listing_text = text.str();
    }
    platform::remove_all_quietly(listing_file);

    result.ok = false;
    if (!listing.ok) {
        result.error =
            "cannot fetch the checksum file " + source.checksum_url + ": " + listing.error;
        return result;
    }
    const std::string name = file_name_of_address(source.url);
    std::string error;
    const auto expected =
        platform::find_published_digest(listing_text, name, source.checksum_kind, &error);
    if (!expected) {
        result.error = error + " in " + source.checksum_url;
        return result;
    }
    const platform::DigestResult actual = platform::file_digest(target, source.checksum_kind);
    if (!actual.ok) {
        result.error = actual.error;
        return result;
    }
    if (actual.hex != *expected) {
        result.error = platform::digest_name(source.checksum_kind) + " checksum mismatch for " +
                       name + ": expected " + *expected + ", got " + actual.hex;
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace tarnwick
