#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tarnwick::platform {

enum class ArchiveFormat { zip, tar_xz, tar_gz };

struct ExtractResult {
    bool ok = false;
    std::size_t member_count = 0;  // member names in the archive, folders included
    std::string error;
};

// Extracts every member beneath `dest`. A member with an absolute path, a ".." component or a
// link that points outside `dest` is refused: the extraction fails and nothing is written
// outside `dest`.
ExtractResult extract_archive(const std::filesystem::path& archive, ArchiveFormat format,
                              const std::filesystem::path& dest);

// Lists member names in the archive's order.
std::vector<std::string> list_zip_members(const std::filesystem::path& archive, std::string* error);

// Extracts the one member `name` beneath `dest`, keeping its folder path (same refusal rules).
bool extract_zip_member(const std::filesystem::path& archive, const std::string& name,
                        const std::filesystem::path& dest, std::string* error);

}  // namespace tarnwick::platform
