#pragma once

#include <cstdint>
#include <vector>

namespace tarnwick {

// Where the speech of a recording lies, found from its band levels alone (SoundEnvelope's 4 ms
// levels of the sound above 200 Hz) without any setting: how the levels are read and why those
// numbers stands at the top of speech_detector.cpp.

// A stretch of frames [begin, end).
struct FrameSpan {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    bool operator==(const FrameSpan&) const = default;
};

// The levels the recording was read at, in dBFS of the band-limited sound.
struct SpeechLevels {
    double noise_floor_db = -120.0;   // the room: the quiet between the words
    double speech_level_db = -120.0;  // the voice: the loud part of its syllables
    double start_db = 0.0;  // a syllable starts where its voiced band rises above this (and lasts)
    // The voice is heard until it falls below this, and pauses are timed there; in a room whose
    // own noise reaches over it by itself, pauses are timed at what the room reaches instead (a
    // few decibels higher, not stated here).
    double end_db = 0.0;
    // False when the voice is too close to the room to tell them apart: then nothing is speech
    // and nothing is pause, and a cut must keep everything.
    bool separable = false;

    double separation_db() const { return speech_level_db - noise_floor_db; }
};

// One stretch of speech: where it is heard (its level at or above end_db, and at its two ends over
// what the room reaches by itself where its noise swings over end_db) and where it sounds: from
// where its sound rises from the noise floor (or over what such a room reaches), a little before
// the heard start, to where its last word fades, which may lie a little inside the heard end (its
// faint decay is left to the tail). Cuts go at the sounding edges; pauses are timed between the
// heard ones.
struct SpeechStretch {
    FrameSpan heard;
    FrameSpan sounding;
    bool operator==(const SpeechStretch&) const = default;
};

struct SpeechDetection {
    SpeechLevels levels;
    std::vector<SpeechStretch> speech;  // in order, not overlapping
    std::int64_t frame_count = 0;
};

// Separations of voice and room below this are too close to cut safely.
inline constexpr double kLeastSeparationDb = 12.0;

// Reads the band levels, the voiced band's and the hiss band's (half decibels above -120 dBFS, one
// per frame: SoundEnvelope::band_levels(), voice_levels() and hiss_levels()).
// `voicing` is SoundEnvelope::voicing(): with it, the room's floor follows a noise that swells
// where no voice is at its pitch, and sounds far from one join a phrase only with a trace of a
// pitch; without it (empty), levels alone decide. `low_levels` is SoundEnvelope::low_levels(): in a
// quiet recording whose low band stays steady under the room, a deep voice's fading syllables are
// heard there too; without it (empty), they are not.
SpeechDetection detect_speech(const std::vector<std::uint8_t>& band_levels,
                              const std::vector<std::uint8_t>& voice_levels,
                              const std::vector<std::uint8_t>& hiss_levels,
                              const std::vector<std::uint8_t>& voicing = {},
                              const std::vector<std::uint8_t>& low_levels = {});

// The pauses between the stretches of speech that are heard as lasting at least `min_frames`
// frames, each given as the frames between the sounding edges around it (the cut may take those,
// and with them a stretch's faint decay, heard at its end).
// A pause before the first stretch or after the last counts from the start or to the end. Nothing
// when the levels are not separable.
std::vector<FrameSpan> pauses_of(const SpeechDetection& detection, std::int64_t min_frames);

}  // namespace tarnwick
