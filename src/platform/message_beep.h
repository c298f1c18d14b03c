#pragma once

namespace tarnwick::platform {

// The system's default message beep: MessageBeep on Windows; other systems have no such call.
// False when nothing sounded.
bool play_message_beep();

}  // namespace tarnwick::platform
