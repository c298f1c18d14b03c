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

// Extracts every member beneath `dest` (an existing folder). A member with an absolute path, a
// ".." component, a link that points outside `dest`, or of another kind than file, folder or
// link is refused: the extraction stops there with an error and nothing is written outside
// `dest`. In zip archives a backslash in a member name separates folders, as on Windows.
ExtractResult extract_archive(const std::filesystem::path& archive, ArchiveFormat format,
                              const std::filesystem::path& dest);

// Lists member names in the order of the archive's central directory, backslashes read as
// slashes.
std::vector<std::string> list_zip_members(const std::filesystem::path& archive, std::string* error);

// Extracts the one member named `name` beneath `dest`, keeping its folder path (backslashes in
// either name read as slashes; same refusal rules).
bool extract_zip_member(const std::filesystem::path& archive, const std::string& name,
                        const std::filesystem::path& dest, std::string* error);

}  // namespace tarnwick::platform
