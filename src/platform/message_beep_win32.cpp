#include "platform/win32_text.h"
// win32_text.h brings in <windows.h> first.
#include "platform/message_beep.h"

namespace tarnwick::platform {

bool play_message_beep() {
    return ::MessageBeep(MB_OK) != 0;
}

}  // namespace tarnwick::platform
