/*
 * Moves a finished temporary file into place with MoveFileExW, one method replacing an existing
 * file and the other refusing to, and returns failures as error codes.
 */
#include "platform/win32_text.h"
// win32_text.h brings in <windows.h> first.
#include <system_error>

#include "platform/staged_output.h"
#include "platform/utf8_path.h"

namespace tarnwick::platform {

std::error_code StagedOutput::move_over_final() {
    lock_.flush();
    // The file cannot be moved while this program holds it open.
    lock_.release();
    // Without the replace flag this would fail whenever an older file exists; write-through holds
    // the return until the move has reached the disk.
    if (!::MoveFileExW(staged_.c_str(), final_.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {static_cast<int>(::GetLastError()), std::system_category()};
    return {};
}

std::error_code StagedOutput::move_without_replacing(const std::filesystem::path& from,
                                                     const std::filesystem::path& to) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        return {};
    const DWORD code = ::GetLastError();
    // Windows reports a taken name with either code; both become the portable file_exists that the
    // header promises.
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        return std::make_error_code(std::errc::file_exists);
    return {static_cast<int>(code), std::system_category()};
}

}  // namespace tarnwick::platform
