// The sound output of a build without Qt Multimedia: the stand-in.
#include "app/preview/silent_sound_output.h"

namespace tarnwick {

std::unique_ptr<SoundOutput> make_sound_output() {
    return std::make_unique<SilentSoundOutput>("Sound is unavailable: this build plays no sound.");
}

}  // namespace tarnwick
