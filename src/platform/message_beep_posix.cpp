#include "platform/message_beep.h"

namespace tarnwick::platform {

bool play_message_beep() {
    return false;
}

}  // namespace tarnwick::platform
