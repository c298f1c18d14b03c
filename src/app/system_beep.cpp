#include "app/system_beep.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarnwick {

bool play_message_beep() {
#ifdef _WIN32
    return MessageBeep(MB_OK) != 0;
#else
    return false;
#endif
}

}  // namespace tarnwick
