#include "platform/win32_text.h"
// win32_text.h brings in <windows.h> first.
#include <system_error>

#include "platform/staged_output.h"
#include "platform/utf8_path.h"

namespace tarnwick::platform {

void StagedOutput::commit() {
    lock_.flush();
    // The file cannot be moved while this program holds it open.
    lock_.release();
    if (!::MoveFileExW(staged_.c_str(), final_.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "cannot replace " + path_to_utf8(final_));
    }
    committed_ = true;
}

}  // namespace tarnwick::platform
