#include "engine/analysis/speech_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/analysis/detector_level.h"
#include "engine/analysis/sound_envelope.h"
#include "engine/plan/detector_numbers.h"

namespace tarnwick {
namespace {

// --- The detector on band levels written frame by frame (4 ms each). ---

struct Levels {
    std::vector<std::uint8_t> band, voice, hiss;
    std::uint32_t seed = 11;

    static std::uint8_t step(double db) {
        return static_cast<std::uint8_t>(std::lround(std::clamp((db + 120.0) * 2.0, 0.0, 255.0)));
    }
    // `ms` of sound at these levels (dBFS), each frame wobbling by up to a decibel as noise does.
    Levels& add(int ms, double band_db, double voice_db, double hiss_db) {
        for (int i = 0; i < ms / 4; ++i) {
            seed = seed * 1103515245u + 12345u;
            const double wobble = static_cast<double>((seed >> 16) % 200) / 100.0 - 1.0;
            band.push_back(step(band_db + wobble));
            voice.push_back(step(voice_db + wobble));
            hiss.push_back(step(hiss_db + wobble));
        }
        return *this;
    }
    // The room: -60 dB in the band, -66 in its voiced part, -68 in its hiss.
    Levels& room(int ms) { return add(ms, -60, -66, -68); }
    // A voiced syllable, loud in the voiced band.
    Levels& voice_sound(int ms, double db = -30) { return add(ms, db, db - 1, db - 12); }

    SpeechDetection detect() const { return detect_speech(band, voice, hiss); }
};

// Two words with a pause of `pause_ms` between them, and `middle` in the pause's middle.
Levels words_around(int pause_ms, const std::function<void(Levels&)>& middle = {}) {
    Levels l;
    l.room(600).voice_sound(500).room(pause_ms / 2);
    if (middle)
        middle(l);
    return l.room(pause_ms / 2).voice_sound(500).room(600);
}

struct DetectorCase {
    std::string name;
    Levels levels;
    std::size_t stretches;  // of speech found
    std::size_t pauses;     // of at least 0.5 s
};

void PrintTo(const DetectorCase& c, std::ostream* out) {
    *out << c.name;
}

class SpeechDetectorTest : public testing::TestWithParam<DetectorCase> {};

TEST_P(SpeechDetectorTest, FindsTheSpeechAndItsPauses) {
    const DetectorCase& c = GetParam();
    const SpeechDetection found = c.levels.detect();
    ASSERT_TRUE(found.levels.separable)
        << found.levels.noise_floor_db << " / " << found.levels.speech_level_db;
    EXPECT_NEAR(found.levels.noise_floor_db, -60.5, 1.0);
    EXPECT_EQ(found.speech.size(), c.stretches);
    EXPECT_EQ(pauses_of(found, 125).size(), c.pauses);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpeechDetectorTest,
    testing::Values(
        DetectorCase{"two words and a pause", words_around(1200), 2, 3},
        DetectorCase{"a short pause is no pause", words_around(300), 2, 2},
        // A key click: loud, 12 ms, mostly above 1 kHz.
        DetectorCase{"a click in the pause",
                     words_around(1200, [](Levels& l) { l.add(12, -25, -45, -26); }), 2, 3},
        // Typing: a click every 150 ms for a second.
        DetectorCase{"typing in the pause",
                     words_around(2400,
                                  [](Levels& l) {
                                      for (int i = 0; i < 7; ++i)
                                          l.add(12, -25, -45, -26).room(140);
                                  }),
                     2, 3},
        // A breath: 400 ms of hiss, 20 dB under the voice, little of it below 1 kHz.
        DetectorCase{"a breath in the pause",
                     words_around(1600, [](Levels& l) { l.add(400, -48, -62, -49); }), 2, 3},
        DetectorCase{"a word in the pause",
                     words_around(1600, [](Levels& l) { l.voice_sound(200); }), 3, 4},
        DetectorCase{"a soft word 20 dB under the others",
                     words_around(1600, [](Levels& l) { l.voice_sound(200, -50); }), 3, 4}),
    [](const testing::TestParamInfo<DetectorCase>& info) {
        std::string name;
        for (char ch : info.param.name)
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST(SpeechDetectorEdgesTest, SoftEndingsStayWithTheirWordAndCutsMeetTheRoom) {
    // A word whose last 120 ms fade from 8 to 5 dB over the room, then only its hiss (an "s")
    // for 60 ms.
    Levels l;
    l.room(600).voice_sound(400).add(120, -52, -60, -64).add(60, -58, -66, -56).room(1200);
    l.voice_sound(400).room(600);
    const SpeechDetection found = l.detect();
    ASSERT_EQ(found.speech.size(), 2u);
    const SpeechStretch& first = found.speech[0];
    // Heard to the end of the fade and the hiss: frame (600 + 400 + 120 + 60) / 4 = 295.
    EXPECT_NEAR(static_cast<double>(first.heard.end), 295, 3);
    EXPECT_GE(first.sounding.end, first.heard.end);
    EXPECT_LE(first.sounding.end, 300);
    EXPECT_NEAR(static_cast<double>(first.heard.begin), 150, 3);
    const std::vector<FrameSpan> pauses = pauses_of(found, 125);
    ASSERT_EQ(pauses.size(), 3u);
    EXPECT_EQ(pauses[1].begin, first.sounding.end);
    EXPECT_EQ(pauses[1].end, found.speech[1].sounding.begin);
}

TEST(SpeechDetectorEdgesTest, VoiceTooCloseToTheRoomCutsNothing) {
    Levels l;
    for (int i = 0; i < 6; ++i)
        l.room(600).add(500, -51, -56, -62);  // 9 dB over the room
    const SpeechDetection found = l.detect();
    EXPECT_FALSE(found.levels.separable);
    EXPECT_LT(found.levels.separation_db(), kLeastSeparationDb);
    EXPECT_TRUE(pauses_of(found, 125).empty());

    // Nothing but room, and nothing but clicks in it, is no speech either.
    Levels clicks;
    for (int i = 0; i < 20; ++i)
        clicks.room(300).add(12, -25, -45, -26);
    EXPECT_FALSE(clicks.detect().levels.separable);
    EXPECT_FALSE(Levels().room(5000).detect().levels.separable);
    EXPECT_FALSE(Levels().detect().levels.separable);
}

// --- The band levels the envelope keeps, on tones made to the sample. ---

std::vector<std::int16_t> tone(double hz, double dbfs, double seconds) {
    std::vector<std::int16_t> samples;
    const double amplitude = 32767.0 * std::pow(10.0, dbfs / 20.0);
    for (int i = 0; i < static_cast<int>(seconds * 16000); ++i)
        samples.push_back(static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * 3.14159265358979 * hz * i / 16000))));
    return samples;
}

SoundEnvelope envelope_of(const std::vector<std::int16_t>& samples) {
    SoundEnvelopeBuilder builder(16000);
    builder.add_bytes(std::string_view(reinterpret_cast<const char*>(samples.data()),
                                       samples.size() * sizeof(std::int16_t)));
    return builder.finish();
}

// The level of the last frames, once the filters have settled.
double settled(const std::vector<std::uint8_t>& levels) {
    return SoundEnvelope::band_level_db(levels[levels.size() - 10]);
}

TEST(BandLevelsTest, HumAndRumbleAreLeftOutAndTheVoiceIsKept) {
    struct Case {
        double hz;
        double band_db, voice_db, hiss_db;  // for a tone of -20 dBFS peak (-23 dB RMS)
    };
    const Case cases[] = {
        {50, -71, -71, -95},  {60, -68, -68, -95},   {100, -47, -47, -85},
        {500, -23, -23, -71}, {4000, -23, -71, -23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz");
        const SoundEnvelope e = envelope_of(tone(c.hz, -20, 1.0));
        EXPECT_EQ(e.band_levels().size(), 250u);
        // Within 3 dB where the sound passes; at least as far down where it is taken out.
        auto expect = [](double found, double wanted) {
            if (wanted >= -30)
                EXPECT_NEAR(found, wanted, 3.0);
            else
                EXPECT_LE(found, wanted + 3.0);
        };
        expect(settled(e.band_levels()), c.band_db);
        expect(settled(e.voice_levels()), c.voice_db);
        expect(settled(e.hiss_levels()), c.hiss_db);
    }
}

// --- Whether the per-clip run's -30 dB serves, from samples made here. ---

// Syllables of a 300 Hz and 700 Hz tone pair at `voice_dbfs`, 0.6 s each with pauses of 0.9 s,
// over noise of `noise_dbfs` peak (or a 50 Hz rumble at that level).
std::vector<std::int16_t> talk(double voice_dbfs, double noise_dbfs, bool rumble) {
    std::vector<std::int16_t> samples;
    std::uint32_t seed = 5;
    const double voice = 32767.0 * std::pow(10.0, voice_dbfs / 20.0) / 2;
    const double noise = 32767.0 * std::pow(10.0, noise_dbfs / 20.0);
    for (int i = 0; i < 16000 * 12; ++i) {
        const double t = i / 16000.0;
        const bool speaking = std::fmod(t, 1.5) >= 0.9;
        double x =
            speaking
                ? voice * (std::sin(2 * 3.14159265 * 300 * t) + std::sin(2 * 3.14159265 * 700 * t))
                : 0.0;
        seed = seed * 1103515245u + 12345u;
        x += rumble ? noise * std::sin(2 * 3.14159265 * 50 * t)
                    : noise * (static_cast<double>((seed >> 8) % 2001) / 1000.0 - 1.0);
        samples.push_back(static_cast<std::int16_t>(std::lround(x)));
    }
    return samples;
}

TEST(DetectorLevelTest, MinusThirtyServesUnlessItWouldTakeTheSpeechOrFindNoSilence) {
    struct Case {
        const char* name;
        std::vector<std::int16_t> samples;
        std::optional<DetectorLevelChoice::Why> why;
        double lowest_db, highest_db;  // of the level chosen instead
    };
    const Case cases[] = {
        {"loud voice, quiet room", talk(-6, -60, false), std::nullopt, 0, 0},
        {"quiet lecture", talk(-40, -65, false), DetectorLevelChoice::Why::quiet, -64, -40},
        {"rumble louder than -30 dB", talk(-6, -24, true), DetectorLevelChoice::Why::noisy, -24,
         -12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SoundEnvelope e = envelope_of(c.samples);
        const SpeechDetection speech =
            detect_speech(e.band_levels(), e.voice_levels(), e.hiss_levels());
        ASSERT_TRUE(speech.levels.separable);
        const auto choice = choose_detector_level(e, speech, -30, 0.5, 0.07, 0.21);
        ASSERT_EQ(choice.has_value(), c.why.has_value());
        if (!choice)
            continue;
        EXPECT_EQ(choice->why, *c.why);
        EXPECT_GE(choice->level_db, c.lowest_db);
        EXPECT_LE(choice->level_db, c.highest_db);
        // The detector at that level finds the eight pauses.
        EXPECT_EQ(e.silent_runs(silence_level(choice->level_db), 8000).size(), 8u);
        EXPECT_EQ(detector_level_warning(*choice, -30, speech.levels).rfind("Warning: -30 dB ", 0),
                  0u);
    }
}

}  // namespace
}  // namespace tarnwick
