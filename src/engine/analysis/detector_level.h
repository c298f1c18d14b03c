#pragma once

#include <optional>
#include <string>

#include "engine/analysis/sound_envelope.h"
#include "engine/analysis/speech_detector.h"

namespace tarnwick {

// Whether the per-clip pipeline's silence detector serves a recording at its fixed level, and
// the level to run it with where it does not. The detector cuts where every sample stays under
// its level for the minimum silence; the speech the automatic level found (detect_speech) tells
// what that would cost.
struct DetectorLevelChoice {
    enum class Why {
        quiet,  // the fixed level would remove most of the speech
        noisy,  // the fixed level would find no silence where there are pauses
    };
    Why why = Why::quiet;
    double level_db = -30.0;     // the level to run the detector with instead (whole decibels)
    double removed_share = 0.0;  // of the speech, at the fixed level
};

// Nothing when the fixed level serves (or the speech cannot be told from the room). The envelope
// gives, for any level, exactly the silences the detector would find; `lead` and `tail` are the
// margins the plan keeps around the speech. The level chosen instead is the one that finds most
// of the pauses' length while removing least speech (speech costs four times what a pause gains).
std::optional<DetectorLevelChoice> choose_detector_level(const SoundEnvelope& envelope,
                                                         const SpeechDetection& speech,
                                                         double fixed_db, double min_silence,
                                                         double lead, double tail);

// The "Warning: ..." line that says why and which level the detector runs with.
std::string detector_level_warning(const DetectorLevelChoice& choice, double fixed_db,
                                   const SpeechLevels& levels);

}  // namespace tarnwick
