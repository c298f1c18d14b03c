#pragma once

#include <filesystem>
#include <string>

#include "platform/https_download.h"
#include "tools/download_settings.h"

namespace tarnwick {

// The file name at the end of an address, without a query or fragment.
std::string file_name_of_address(const std::string& url);

// Downloads the source into `target` with the settings' CA bundle and time-out. When the source
// names a checksum file, that file is fetched too and the download must match the digest it
// lists for the archive's file name; a missing checksum file or a mismatch fails the download.
platform::DownloadResult download_verified(const DownloadSource& source,
                                           const std::filesystem::path& target,
                                           const platform::ProgressReporter& progress,
                                           const DownloadSettings& settings);

}  // namespace tarnwick
