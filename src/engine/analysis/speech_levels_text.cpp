#include "engine/analysis/speech_levels_text.h"

#include "engine/number_text.h"

namespace tarnwick {

std::string too_close_warning(const SpeechLevels& levels) {
    if (levels.speech_level_db <= levels.noise_floor_db ||
        levels.separation_db() >= kLeastSeparationDb) {
        // Nothing sustained above the room: silence, or only clicks and knocks.
        return "Warning: No speech stands out from the room (" + fixed(levels.noise_floor_db, 1) +
               " dB): nothing is cut.";
    }
    return "Warning: The speech (" + fixed(levels.speech_level_db, 1) + " dB) is only " +
           fixed(levels.separation_db(), 0) + " dB above the room (" +
           fixed(levels.noise_floor_db, 1) + " dB): too close to tell apart, so nothing is cut.";
}

std::string speech_levels_line(const SpeechLevels& levels) {
    if (!levels.separable)
        return too_close_warning(levels);
    return "Automatic level: silence below " + fixed(levels.end_db, 1) + " dB; speech at " +
           fixed(levels.speech_level_db, 1) + " dB, " + fixed(levels.separation_db(), 0) +
           " dB above the room (" + fixed(levels.noise_floor_db, 1) + " dB)";
}

}  // namespace tarnwick
