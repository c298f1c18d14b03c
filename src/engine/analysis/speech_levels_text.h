#pragma once

#include <string>

#include "engine/analysis/speech_detector.h"

namespace tarnwick {

// "Automatic level: silence below -44.0 dB; speech at -31.0 dB, 26 dB above the room (-57.0 dB)",
// or, when voice and room are too close to tell apart, the warning that says nothing is cut.
std::string speech_levels_line(const SpeechLevels& levels);

// "Warning: The speech (-41.0 dB) is only 8 dB above the room (-49.0 dB): too close to tell
// apart, so nothing is cut."
std::string too_close_warning(const SpeechLevels& levels);

}  // namespace tarnwick
