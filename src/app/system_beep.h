#pragma once

namespace tarnwick {

// The system's default message beep (Windows only). False when nothing sounded.
bool play_message_beep();

}  // namespace tarnwick
