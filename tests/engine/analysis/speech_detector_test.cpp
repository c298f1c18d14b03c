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
    // The low band under the band (100 to 200 Hz), given to the detector once `low_db` has been
    // set.
    std::vector<std::uint8_t> low;
    bool low_measured = false;
    double low_db = -70;  // of the frames added next
    // The voicing of each frame (0 to 255), given to the detector once `pitch` has been set.
    std::vector<std::uint8_t> voicing;
    bool pitch_measured = false;
    std::uint8_t pitch = 0;  // of the frames added next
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
            low.push_back(step(low_db + wobble));
            voicing.push_back(pitch);
        }
        return *this;
    }
    // The frames added next repeat at a voice's pitch this strongly (0 to 1).
    Levels& at_pitch(double voicing_share) {
        pitch_measured = true;
        pitch = static_cast<std::uint8_t>(std::lround(voicing_share * 255));
        return *this;
    }
    // The frames added next read this in the low band (dBFS).
    Levels& in_low_band(double db) {
        low_measured = true;
        low_db = db;
        return *this;
    }
    // The room: -60 dB in the band, -66 in its voiced part, -68 in its hiss.
    Levels& room(int ms) { return add(ms, -60, -66, -68); }
    // A voiced syllable, loud in the voiced band.
    Levels& voice_sound(int ms, double db = -30) { return add(ms, db, db - 1, db - 12); }

    SpeechDetection detect() const {
        return detect_speech(band, voice, hiss,
                             pitch_measured ? voicing : std::vector<std::uint8_t>{},
                             low_measured ? low : std::vector<std::uint8_t>{});
    }
    // The same levels, with no voicing measured.
    SpeechDetection detect_by_levels() const { return detect_speech(band, voice, hiss); }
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

// Of the three pauses of 0.5 s or more (before, between and after the speech), the one between
// is cut from where stretch k's sound ends to where the next one's starts. Every stretch sounds
// from before it is heard, to no more than 120 ms before its heard end (a faint decay), and ends
// before the next one sounds.
void ExpectCutAfter(const SpeechDetection& found, std::size_t k) {
    for (std::size_t i = 0; i < found.speech.size(); ++i) {
        const SpeechStretch& s = found.speech[i];
        EXPECT_LE(s.sounding.begin, s.heard.begin) << i;
        EXPECT_GE(s.sounding.end, std::max(s.heard.begin + 1, s.heard.end - 30)) << i;
        if (i + 1 < found.speech.size()) {
            EXPECT_LE(s.sounding.end, found.speech[i + 1].sounding.begin) << i;
        }
    }
    const std::vector<FrameSpan> pauses = pauses_of(found, 125);
    ASSERT_EQ(pauses.size(), 3u);
    ASSERT_LT(k + 1, found.speech.size());
    EXPECT_EQ(pauses[1].begin, found.speech[k].sounding.end);
    EXPECT_EQ(pauses[1].end, found.speech[k + 1].sounding.begin);
}

// Two stretches: the first heard to `heard_end` and sounding to `cut_at` (frames, each within
// its tolerance), and the pause after it cut from there.
void ExpectFirstEnds(const SpeechDetection& found, double heard_end, double heard_within,
                     double cut_at, double cut_within) {
    ASSERT_EQ(found.speech.size(), 2u);
    EXPECT_NEAR(static_cast<double>(found.speech[0].heard.end), heard_end, heard_within);
    EXPECT_NEAR(static_cast<double>(found.speech[0].sounding.end), cut_at, cut_within);
    ExpectCutAfter(found, 0);
}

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
    EXPECT_NEAR(static_cast<double>(first.sounding.end), 295, 3);
    EXPECT_NEAR(static_cast<double>(first.heard.begin), 150, 3);
    ExpectCutAfter(found, 0);
}

TEST(SpeechDetectorEdgesTest, ThePausesCutStartsWhereAWordFadesNotWhereItsDecaySinksIntoTheRoom) {
    // After a word, its sound dying away about 4 dB over the room in the band: heard with the
    // word (step 5), but as its decay, not as the word. The next word comes 1.2 s later. The
    // pause's cut, and its tail, start at the word's end, unless the decay is still heard in the
    // hiss band (a soft "f"), and never more than 120 ms before the heard end: a soft syllable
    // trailing the word as faintly is speech of its own.
    struct Case {
        const char* name;
        std::function<void(Levels&)> after_word;
        double heard_end;  // frame
        double cut_at;     // frame
    };
    const Case cases[] = {
        {"decay in the band", [](Levels& l) { l.add(80, -56.5, -62.5, -68); },
         (600 + 500 + 80) / 4.0, (600 + 500) / 4.0},
        {"decay heard in the hiss band too", [](Levels& l) { l.add(80, -56.5, -62.5, -62); },
         (600 + 500 + 80) / 4.0, (600 + 500 + 80) / 4.0},
        {"a soft syllable trailing the word",
         [](Levels& l) { l.room(260).add(100, -56.5, -58, -68); }, (600 + 500 + 260 + 100) / 4.0,
         (600 + 500 + 260 + 100) / 4.0 - 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Levels l;
        l.room(600).voice_sound(500);
        c.after_word(l);
        l.room(1200).voice_sound(500).room(600);
        ExpectFirstEnds(l.detect(), c.heard_end, 3, c.cut_at, 3);
    }
}

TEST(SpeechDetectorEdgesTest, WhereTheRoomSwingsAPauseIsTimedAndCutFromTheWordsNotTheNoise) {
    // Two words 0.55 s apart, with the room 5.5 dB louder for 120 ms just after the first and for
    // 60 ms just before the second. In a steady room that is heard as the words' soft ending and
    // start, and the pause, 0.37 s between them, is left. Where the room's own noise swells 7 dB
    // and more over its floor for 60 ms in every 200 (a noisy street), those frames are room too:
    // the pause is cut, from the end of the room's swell after the first word (the cut's tail
    // covers it) to the second word's start.
    const auto steady = [](Levels& l, int ms) { l.room(ms); };
    const auto swinging = [](Levels& l, int ms) {
        for (int t = 0; t < ms; t += 200)
            l.add(60, -53, -62, -60).room(140);
    };
    struct Case {
        const char* name;
        std::function<void(Levels&, int)> room;
        std::size_t pauses;  // of at least 0.5 s
    };
    for (const Case& c : {Case{"steady room", steady, 2}, Case{"swinging room", swinging, 3}}) {
        SCOPED_TRACE(c.name);
        Levels l;
        l.room(600);
        c.room(l, 3000);
        l.room(400).voice_sound(500).add(120, -54.5, -60.5, -62.5).room(370);
        l.add(60, -54.5, -60.5, -62.5).voice_sound(500).room(400);
        c.room(l, 3000);
        l.room(600);
        const SpeechDetection found = l.detect();
        ASSERT_EQ(found.speech.size(), 2u);
        // The louder room after the first word is kept with it: frame (4000 + 500 + 120) / 4.
        EXPECT_GE(found.speech[0].sounding.end, 1155 - 3);
        // The second word starts at frame (4620 + 370 + 60) / 4; the louder room before it
        // 15 frames earlier.
        if (c.pauses == 3) {
            EXPECT_NEAR(static_cast<double>(found.speech[1].sounding.begin), 1262.5, 3);
        } else {
            EXPECT_LE(found.speech[1].sounding.begin, 1262 - 15);
        }
        EXPECT_EQ(pauses_of(found, 125).size(), c.pauses);
        if (c.pauses == 3)
            ExpectCutAfter(found, 0);
    }
}

TEST(SpeechDetectorEdgesTest, TheRoomsReachMovesNoEdgeInASteadyRoomNorOverSpeechAbove7Db) {
    // A pause of 0.45 s, under the minimum, that is left: in a steady room, after a quiet voice
    // and before a soft voiced syllable (8 dB over the voiced band's floor, but under 4 dB in the
    // whole band) that starts its next phrase; and where the room's own noise reaches 15 dB over
    // its floor (clicks), after a word whose soft ending stands 9 dB over the room.
    const auto clicking = [](Levels& l, int ms) {
        for (int t = 0; t < ms; t += 200)
            l.add(60, -45, -62, -50).room(140);
    };
    struct Case {
        const char* name;
        std::function<void(Levels&)> build;
        std::size_t pauses;      // of at least 0.5 s
        double second_heard;     // frame where the second stretch is heard from
        double second_sounding;  // and where it sounds from
    };
    const Case cases[] = {
        {"steady room, a phrase starting on a soft voiced syllable",
         [](Levels& l) {
             l.room(600).voice_sound(500, -45).room(450).add(200, -56.5, -58, -68);
             l.voice_sound(500, -45).room(600);
         },
         2, (600 + 500 + 450) / 4.0, (600 + 500 + 450) / 4.0},
        {"a room reaching 15 dB, a soft ending 9 dB over it",
         [&](Levels& l) {
             l.room(600);
             clicking(l, 3000);
             l.room(400).voice_sound(500).add(150, -51, -57, -63).room(450).voice_sound(500);
             l.room(400);
             clicking(l, 3000);
             l.room(600);
         },
         2, (600 + 3000 + 400 + 500 + 150 + 450) / 4.0, (600 + 3000 + 400 + 500 + 150 + 450) / 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Levels l;
        c.build(l);
        const SpeechDetection found = l.detect();
        ASSERT_EQ(found.speech.size(), 2u);
        EXPECT_NEAR(static_cast<double>(found.speech[1].heard.begin), c.second_heard, 3);
        EXPECT_NEAR(static_cast<double>(found.speech[1].sounding.begin), c.second_sounding, 3);
        EXPECT_EQ(pauses_of(found, 125).size(), c.pauses);
    }
}

TEST(SpeechDetectorEdgesTest, APhraseTrailingOffKeepsItsSoftSyllablesAndItsS) {
    // A word, 260 ms of room, a soft syllable 7 dB over the room that never reaches the start
    // level, 150 ms of room, then an "s" heard only in the hiss band; the next word after 1.2 s.
    Levels l;
    l.room(600).voice_sound(500).room(260).add(100, -53, -56, -66).room(150);
    l.add(80, -54, -70, -55).room(1200).voice_sound(500).room(600);
    const SpeechDetection found = l.detect();
    ASSERT_EQ(found.speech.size(), 2u);
    // Heard to the end of the "s": frame (600 + 500 + 260 + 100 + 150 + 80) / 4 = 422.
    EXPECT_NEAR(static_cast<double>(found.speech[0].heard.end), 422, 4);
    EXPECT_NEAR(static_cast<double>(found.speech[1].heard.begin), (1690 + 1200) / 4, 3);
}

TEST(SpeechDetectorEdgesTest, AQuietRecordingsSoftLastSyllableIsKept) {
    // A quiet lecture: the words stand 14 dB over the room in the band. 450 ms after one, too far
    // to trail it, a last syllable 150 ms long, about 7 dB over the voiced floor the room reads
    // (-66.5 dB); the next word after 1.2 s. The syllable is speech of its own, and the pause is
    // cut after it.
    Levels l;
    l.room(600).voice_sound(500, -46).room(450).add(150, -57, -59.25, -70).room(1200);
    l.voice_sound(500, -46).room(600);
    const SpeechDetection found = l.detect();
    ASSERT_EQ(found.speech.size(), 3u);
    // Heard from frame (600 + 500 + 450) / 4 = 387 to (600 + 500 + 450 + 150) / 4 = 425.
    EXPECT_NEAR(static_cast<double>(found.speech[1].heard.begin), 387, 3);
    EXPECT_NEAR(static_cast<double>(found.speech[1].heard.end), 425, 3);
    ExpectCutAfter(found, 1);
}

TEST(SpeechDetectorEdgesTest, TheCutWaitsForASoftFinalSThatFlickers) {
    // A word ending in a soft "s" heard in the hiss band only in bits: four of 12 ms, about 5 dB
    // over the room's hiss, 24 ms apart, the first right after the vowel; over 20 ms mostly under
    // the 4 dB a stretch goes on by. One more such bit 64 ms later is no longer the "s"; the next
    // word 1.2 s after it.
    Levels l;
    l.room(600).voice_sound(400);
    for (int bit = 0; bit < 4; ++bit)
        l.add(12, -60, -66, -63.25).room(24);
    l.room(40).add(12, -60, -66, -63.25).room(1200).voice_sound(400).room(600);
    const SpeechDetection found = l.detect();
    ASSERT_EQ(found.speech.size(), 2u);
    // The sound meets the room after the fourth bit: frame (600 + 400 + 3 * 36 + 12) / 4 = 280.
    EXPECT_NEAR(static_cast<double>(found.speech[0].sounding.end), 280, 3);
    ExpectCutAfter(found, 0);
}

TEST(SpeechDetectorEdgesTest, ADeepVoicesEndingUnder200HzStaysWithItsPhraseInAQuietRoom) {
    // A phrase whose last 400 ms sound only in the low band (100 to 200 Hz), 8 dB over the room
    // there (-70 dB) and at the room's level above it; the next word after 1.2 s, and 10 s of the
    // room before and after, as a recording has between its phrases. Heard with its
    // phrase where the voice stands little over the room and the low band is steady; not where
    // the voice stands far over the room (its soft sounds are heard above 200 Hz), nor where
    // something comes and goes in the low band (a fridge's rattle, traffic, a hum's beat), which
    // would then be heard as speech too.
    struct Case {
        const char* name;
        double word_db;     // in the band, over the room's -60
        bool low_flutters;  // 100 ms at -60 dB in the low band every 300 ms of the room
        double heard_end;   // frame
    };
    const Case cases[] = {
        {"quiet recording", -46, false, (10000 + 500 + 400) / 4.0},
        {"loud recording", -30, false, (10000 + 500) / 4.0},
        {"quiet recording, low band fluttering", -46, true, (10000 + 500) / 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Levels l;
        auto room = [&](int ms) {
            for (int at = 0; at < ms; at += 300) {
                l.in_low_band(-70).room(std::min(200, ms - at));
                if (ms - at > 200)
                    l.in_low_band(c.low_flutters ? -60 : -70).room(std::min(100, ms - at - 200));
            }
        };
        room(10000);
        l.in_low_band(c.word_db - 4).voice_sound(500, c.word_db);
        l.in_low_band(-62).room(400);
        room(1200);
        l.in_low_band(c.word_db - 4).voice_sound(500, c.word_db);
        room(10000);
        ExpectFirstEnds(l.detect(), c.heard_end, 4, c.heard_end, 8);
    }
}

TEST(SpeechDetectorEdgesTest, ASoundHeardOnlyUnder200HzJoinsAPhraseOnlyAtAVoicesPitch) {
    // A quiet recording whose low band (100 to 200 Hz) is steady at -70 dB, and a phrase in it;
    // near the phrase, apart from it by a gap of the room in every band, a sound heard only in
    // the low band, 10 to 16 dB over its floor. A thump (a footstep, a chair, a knock on the
    // desk: no pitch, 0.3 on the voicing meter as the room) is no part of the phrase, before or
    // after it, as where no low band is measured; a deep voice's soft syllable (a trace of pitch,
    // 0.5) is taken in.
    struct Case {
        const char* name;
        bool before;   // the sound comes before the phrase, else after it
        int gap_ms;    // of the room between the phrase and the sound
        int sound_ms;  // its length
        double sound_db;
        double voicing;
        bool joins;
    };
    const Case cases[] = {
        {"thump after, 120 ms on, 80 ms long", false, 120, 80, -56, 0.3, false},
        {"thump after, 180 ms on, 60 ms long", false, 180, 60, -54, 0.3, false},
        {"thump after, 100 ms on, 120 ms long, softer", false, 100, 120, -60, 0.3, false},
        {"thump before, 120 ms ahead, 80 ms long", true, 120, 80, -56, 0.3, false},
        {"deep syllable after, 120 ms on, 80 ms long", false, 120, 80, -56, 0.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto levels = [&](bool low_measured) {
            Levels l;
            l.at_pitch(0.3).in_low_band(-70).room(10000);
            if (c.before) {
                l.at_pitch(c.voicing).in_low_band(c.sound_db).room(c.sound_ms);
                l.at_pitch(0.3).in_low_band(-70).room(c.gap_ms);
            }
            l.at_pitch(0.9).in_low_band(-50).voice_sound(500, -46);
            if (!c.before) {
                l.at_pitch(0.3).in_low_band(-70).room(c.gap_ms);
                l.at_pitch(c.voicing).in_low_band(c.sound_db).room(c.sound_ms);
            }
            l.at_pitch(0.3).in_low_band(-70).room(1200);
            l.at_pitch(0.9).in_low_band(-50).voice_sound(500, -46);
            l.at_pitch(0.3).in_low_band(-70).room(10000);
            l.low_measured = low_measured;
            return l.detect();
        };
        const SpeechDetection without = levels(false);
        const SpeechDetection with = levels(true);
        ASSERT_EQ(without.speech.size(), 2u);
        ASSERT_EQ(with.speech.size(), 2u);
        EXPECT_EQ(pauses_of(with, 125).size(), pauses_of(without, 125).size());
        if (c.joins) {
            // Heard to the syllable's end: frame (10000 + 500 + 120 + 80) / 4 = 2675.
            EXPECT_NEAR(static_cast<double>(with.speech[0].heard.end), 2675, 8);
            continue;
        }
        // The phrase's own low band, smoothed over 60 ms, may move its edges by up to 30 ms.
        EXPECT_NEAR(static_cast<double>(with.speech[0].heard.begin),
                    static_cast<double>(without.speech[0].heard.begin), 8);
        EXPECT_NEAR(static_cast<double>(with.speech[0].heard.end),
                    static_cast<double>(without.speech[0].heard.end), 8);
    }
}

TEST(SpeechDetectorEdgesTest, AFinalTsBurstOfHissStaysWithItsPhrase) {
    // A phrase ending in the release of a "t": 36 ms after the vowel, a burst of hiss 6 dB over
    // the room's hiss for 40 ms, too short and too soft to count as a sound of its own; the next
    // word after 1.2 s.
    Levels l;
    l.room(600).voice_sound(400).room(36).add(40, -60, -66, -62).room(1200);
    l.voice_sound(400).room(600);
    const SpeechDetection found = l.detect();
    ASSERT_EQ(found.speech.size(), 2u);
    // Heard to the end of the burst: frame (600 + 400 + 36 + 40) / 4 = 269.
    EXPECT_NEAR(static_cast<double>(found.speech[0].heard.end), 269, 2);
}

TEST(SpeechDetectorEdgesTest, AFinalSPastTheSyllableDyingAwayJoinsItsPhraseWhenItSoundsAsOne) {
    // A word, then `gap_ms` of the room (its last syllable died away under it), then a sound
    // heard in the hiss band; the next word after 1.2 s. Or, `before` the next word, the sound
    // 1.2 s after the first and `gap_ms` before the next. A final "s" rises over 24 ms and holds
    // 13 dB over the room's hiss: it joins the word up to 280 ms on. A cup's clink starts at once
    // (within 8 ms, wherever a frame's edge falls) and rings down; a rattle flickers, a third of
    // its frames at the room; mouse clicks stand over it in single frames. On levels smoothed over
    // 20 ms each is as long and as hissed as the "s"; none joins. Nor does an "s" that far ahead of
    // a word: a phrase's first "s" runs on into its vowel.
    auto s = [](Levels& l) {
        l.add(8, -59, -66, -63).add(8, -57, -66, -60).add(8, -55.5, -66, -57.5);
        l.add(100, -54, -66, -55).add(8, -57, -66, -60);
    };
    auto clink = [](Levels& l) {
        for (int k = 0; k < 30; ++k)
            l.add(4, -53 - 0.4 * k, -66, -54 - 0.4 * k);
    };
    // The same clink starting late in a frame: that frame has only part of its first ring.
    auto late_clink = [&](Levels& l) {
        l.add(4, -60, -66, -61.5);
        clink(l);
    };
    // A cup set down: 16 ms of its knock in the band, under 2 kHz, then its clink.
    auto knocked_clink = [&](Levels& l) {
        l.add(16, -53, -60, -68);
        clink(l);
    };
    auto rattle = [](Levels& l) {
        for (int k = 0; k < 12; ++k)
            l.add(8, -58.5, -66, -62).add(4, -60, -66, -67);
    };
    auto clicks = [](Levels& l) {
        for (int k = 0; k < 8; ++k)
            l.add(4, -50, -60, -48).room(8);
    };
    struct Case {
        const char* name;
        int gap_ms;
        std::function<void(Levels&)> sound;
        int sound_ms;
        bool joins;
        bool before = false;
    };
    const Case cases[] = {
        {"an s 240 ms on", 240, s, 132, true},
        {"an s 270 ms on", 270, s, 132, true},
        {"an s 340 ms on", 340, s, 132, false},
        {"a clink 240 ms on", 240, clink, 120, false},
        {"a clink starting late in a frame", 240, late_clink, 124, false},
        {"a clink after a knock", 240, knocked_clink, 136, false},
        {"a rattle 240 ms on", 240, rattle, 144, false},
        {"mouse clicks 240 ms on", 240, clicks, 96, false},
        {"an s 240 ms before a word", 240, s, 132, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Levels l;
        l.room(600).voice_sound(400).room(c.before ? 1200 : c.gap_ms);
        c.sound(l);
        l.room(c.before ? c.gap_ms : 1200).voice_sound(400).room(600);
        const SpeechDetection found = l.detect();
        ASSERT_EQ(found.speech.size(), 2u);
        if (c.before) {
            // Heard from the start of the sound, frame 2200 / 4, or of the next word.
            const double begin = c.joins ? 2200.0 / 4 : (2200.0 + c.sound_ms + c.gap_ms) / 4;
            EXPECT_NEAR(static_cast<double>(found.speech[1].heard.begin), begin, 4);
        } else {
            // Heard to the end of the word, frame (600 + 400) / 4 = 250, or of the sound.
            const double end = c.joins ? (1000.0 + c.gap_ms + c.sound_ms) / 4 : 250.0;
            EXPECT_NEAR(static_cast<double>(found.speech[0].heard.end), end, 4);
        }
        ExpectCutAfter(found, 0);
    }
}

TEST(SpeechDetectorEdgesTest, AClickOfTheLipsJustBeforeAPhraseStartsIt) {
    // A short sound `ahead_ms` before a phrase; when `typing`, a key click 600 ms before it. The
    // lips parting as the speaker starts make a click (8 ms, 12 dB over the room's band, mostly
    // above 1 kHz), alone in the quiet before the phrase; typing does not stop a second before
    // speech, a click further ahead is no part of the phrase, and a soft breath is no click.
    struct Case {
        const char* name;
        int ahead_ms;
        bool typing;
        int sound_ms;
        double band_db, voice_db, hiss_db;
        bool starts;
    };
    const Case cases[] = {
        {"a click alone, 190 ms ahead", 190, false, 8, -48, -58, -50, true},
        {"a click after typing, 190 ms ahead", 190, true, 8, -48, -58, -50, false},
        {"a click alone, 260 ms ahead", 260, false, 8, -48, -58, -50, false},
        {"a soft breath alone, 150 ms ahead", 150, false, 152, -55, -64, -62, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Levels l;
        l.room(1000);
        if (c.typing)
            l.add(8, -40, -52, -42).room(592);
        else
            l.room(600);
        l.add(c.sound_ms, c.band_db, c.voice_db, c.hiss_db).room(c.ahead_ms);
        l.voice_sound(500).room(1200).voice_sound(500).room(600);
        const SpeechDetection found = l.detect();
        ASSERT_EQ(found.speech.size(), 2u);
        // The sound starts at frame 1600 / 4 = 400, the phrase after it.
        const double begin = c.starts ? 400.0 : (1600.0 + c.sound_ms + c.ahead_ms) / 4;
        EXPECT_NEAR(static_cast<double>(found.speech[0].heard.begin), begin, 3);
        EXPECT_EQ(pauses_of(found, 125).size(), 3u);
    }
}

// --- With the voice's pitch measured. ---

// A word at a voice's pitch, `pause` between, and another; the frames of the room have no pitch.
Levels pitched_words(const std::function<void(Levels&)>& pause) {
    Levels l;
    l.at_pitch(0).room(600).at_pitch(0.9).voice_sound(500).at_pitch(0);
    pause(l);
    l.at_pitch(0.9).voice_sound(500).at_pitch(0).room(600);
    return l;
}

TEST(SpeechDetectorPitchTest, APauseUnderASwellOfTheRoomIsCutAtTheWords) {
    // Traffic passing: for 1.6 s the room stands 6 dB higher in the band and 8 dB in its voiced
    // part, as steady as the room; below 2 kHz only, or in the hiss too.
    struct Swell {
        const char* name;
        double band_db, voice_db, hiss_db;
    };
    for (const Swell& swell :
         {Swell{"below 2 kHz", -54, -58, -66}, Swell{"and above", -54, -58, -61}}) {
        SCOPED_TRACE(swell.name);
        const Levels l = pitched_words(
            [&](Levels& p) { p.add(1600, swell.band_db, swell.voice_db, swell.hiss_db); });
        const SpeechDetection found = l.detect();
        ASSERT_EQ(found.speech.size(), 2u);
        // Heard and sounding where the words end and start, frames 275 and 675, within the 20 ms
        // the levels are smoothed over.
        EXPECT_NEAR(static_cast<double>(found.speech[0].heard.end), 275, 5);
        EXPECT_NEAR(static_cast<double>(found.speech[0].sounding.end), 275, 5);
        EXPECT_NEAR(static_cast<double>(found.speech[1].heard.begin), 675, 5);
        EXPECT_NEAR(static_cast<double>(found.speech[1].sounding.begin), 675, 5);
        EXPECT_EQ(pauses_of(found, 125).size(), 3u);
        // Levels alone hear the swell as speech and keep the pause.
        EXPECT_EQ(pauses_of(l.detect_by_levels(), 125).size(), 2u);
    }

    // A recording that starts in the swell: its first word starts where it starts (frame 400).
    Levels l;
    l.add(1600, -54, -58, -66).at_pitch(0.9).voice_sound(500).at_pitch(0).room(1200);
    l.at_pitch(0.9).voice_sound(500).at_pitch(0).room(600);
    const SpeechDetection found = l.detect();
    ASSERT_EQ(found.speech.size(), 2u);
    EXPECT_NEAR(static_cast<double>(found.speech[0].heard.begin), 400, 5);
    EXPECT_NEAR(static_cast<double>(found.speech[0].sounding.begin), 400, 5);
}

// Two words at a voice's pitch and, between them, `after_ms` after the first, a "z" (132 ms) at
// `voicing`, then `before_ms` of the room.
Levels z_between(int after_ms, int before_ms, double voicing) {
    return pitched_words([=](Levels& p) {
        p.room(after_ms).at_pitch(voicing);
        p.add(8, -57, -63, -61).add(8, -55, -62, -58.5).add(8, -53.5, -61, -57);
        p.add(100, -52, -60, -55.5).add(8, -56, -63, -59).at_pitch(0).room(before_ms);
    });
}

struct PitchCase {
    std::string name;
    Levels levels;
    std::int64_t first_heard_end;  // frame
    std::size_t stretches;
    std::optional<std::int64_t> last_heard_begin = std::nullopt;  // frame
};

void PrintTo(const PitchCase& c, std::ostream* out) {
    *out << c.name;
}

class SpeechDetectorPitchCaseTest : public testing::TestWithParam<PitchCase> {};

TEST_P(SpeechDetectorPitchCaseTest, KeepsTheSpeechThatHasNoPitchOfItsOwn) {
    const PitchCase& c = GetParam();
    const SpeechDetection found = c.levels.detect();
    ASSERT_EQ(found.speech.size(), c.stretches);
    EXPECT_NEAR(static_cast<double>(found.speech[0].heard.end),
                static_cast<double>(c.first_heard_end), 3);
    if (c.last_heard_begin) {
        EXPECT_NEAR(static_cast<double>(found.speech.back().heard.begin),
                    static_cast<double>(*c.last_heard_begin), 3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpeechDetectorPitchCaseTest,
    testing::Values(
        // A phrase whose pitch went unheard (under a fan's own tones), its words 40 ms apart, in
        // a long stretch with no pitch: its level comes and goes by 30 dB, no swell of the room.
        PitchCase{"a phrase with no pitch heard", pitched_words([](Levels& p) {
                      p.room(600);
                      for (int word = 0; word < 8; ++word)
                          p.voice_sound(200).room(40);
                      p.room(600);
                  }),
                  275, 3},
        // A "sh" of 0.9 s after the word: far louder in the band than in its voiced part.
        PitchCase{"a long hissed consonant",
                  pitched_words([](Levels& p) { p.add(900, -45, -60, -46).room(1200); }), 500, 2},
        // A soft syllable 250 ms after the word, too weak to start a stretch: taken with the
        // word when it has a trace of a pitch, not when it has none (typing or a breath passing
        // the voiced-share test there).
        PitchCase{"a soft syllable with a trace of pitch", pitched_words([](Levels& p) {
                      p.room(248).at_pitch(0.5).add(60, -53, -55, -70).at_pitch(0).room(1400);
                  }),
                  352, 2},
        // The same sound 100 ms after the word, within reach of its pitch: taken with no trace.
        PitchCase{"a soft sound near the word",
                  pitched_words([](Levels& p) { p.room(100).add(60, -53, -55, -70).room(1400); }),
                  315, 2},
        PitchCase{"a soft sound with none",
                  pitched_words([](Levels& p) { p.room(248).add(60, -53, -55, -70).room(1400); }),
                  275, 2},
        // A soft syllable at a voice's pitch 360 ms after the word: a voice's, taken that far;
        // with a mere trace of a pitch it is not.
        PitchCase{"a soft syllable at a voice's pitch, further on", pitched_words([](Levels& p) {
                      p.room(360).at_pitch(0.9).add(60, -53, -55, -70).at_pitch(0).room(1400);
                  }),
                  380, 2},
        PitchCase{"a soft syllable with a trace of pitch, further on", pitched_words([](Levels& p) {
                      p.room(360).at_pitch(0.5).add(60, -53, -55, -70).at_pitch(0).room(1400);
                  }),
                  275, 2},
        // A final "s" heard only in the hiss band, 190 ms after the word: further than 180 ms
        // from the word's pitch, and voiceless, so with no pitch of its own. Taken all the same.
        PitchCase{"a final s far from the pitch",
                  pitched_words([](Levels& p) { p.room(190).add(80, -54, -70, -55).room(1400); }),
                  342, 2},
        // A final "z" 240 ms after the word (its last syllable died away under the room): at a
        // voice's pitch, rising as a fricative does, half its sound in the hiss band and a seventh
        // in the voiced one, so neither voiced nor a sibilant. Taken up to 280 ms on, as an "s"
        // is; not with no pitch (a noise of that colour), nor when it flickers (a chair's creak),
        // nor ahead of a word (the second word starts at frame (1100 + 1200 + 132 + 240) / 4).
        PitchCase{"a final z 240 ms on", z_between(240, 1400, 0.8), 368, 2},
        PitchCase{"a final z 340 ms on", z_between(340, 1400, 0.8), 275, 2},
        PitchCase{"the same sound with no pitch", z_between(240, 1400, 0), 275, 2},
        PitchCase{"a z 240 ms before a word", z_between(1200, 240, 0.8), 275, 2, 668},
        // The next word 240 ms on, at a voice's pitch and rising as gently as a "z": voiced, so a
        // word of its own, and the pause before it can be cut.
        PitchCase{"the next word 240 ms on, rising gently",
                  [] {
                      Levels l;
                      l.at_pitch(0).room(600).at_pitch(0.9).voice_sound(500).at_pitch(0).room(240);
                      l.at_pitch(0.9);
                      for (int k = 1; k <= 10; ++k)
                          l.add(4, -60 + 3 * k, -66 + 3.5 * k, -68 + 2.6 * k);
                      l.voice_sound(500).at_pitch(0).room(600);
                      return l;
                  }(),
                  275, 2, 335},
        PitchCase{"a flickering sound at a voice's pitch", pitched_words([](Levels& p) {
                      p.room(240).at_pitch(0.8);
                      for (int k = 0; k < 11; ++k)
                          p.add(8, -52, -60, -55.5).add(4, -60, -66, -67);
                      p.at_pitch(0).room(1400);
                  }),
                  275, 2}),
    [](const testing::TestParamInfo<PitchCase>& info) {
        std::string name;
        for (char ch : info.param.name)
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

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

constexpr double kPi = 3.14159265358979;

std::vector<std::int16_t> tone(double hz, double dbfs, double seconds) {
    std::vector<std::int16_t> samples;
    const double amplitude = 32767.0 * std::pow(10.0, dbfs / 20.0);
    for (int i = 0; i < static_cast<int>(seconds * 16000); ++i)
        samples.push_back(
            static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * kPi * hz * i / 16000))));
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
        double band_db, voice_db, hiss_db, low_db;  // for a tone of -20 dBFS peak (-23 dB RMS)
    };
    // The low band under the band (100 to 200 Hz) has second-order skirts: hum's fundamental
    // passes it 12 dB down, a deep voice's fundamental whole.
    const Case cases[] = {
        {50, -71, -71, -95, -35},  {60, -68, -68, -95, -32},  {100, -47, -47, -85, -27},
        {150, -33, -33, -80, -25}, {500, -23, -23, -71, -39}, {4000, -23, -71, -23, -75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz");
        // After half a second of digital silence: a steady tone from the very first sample
        // would be taken for hum.
        std::vector<std::int16_t> samples(8000, 0);
        const std::vector<std::int16_t> sounding = tone(c.hz, -20, 1.0);
        samples.insert(samples.end(), sounding.begin(), sounding.end());
        const SoundEnvelope e = envelope_of(samples);
        EXPECT_EQ(e.band_levels().size(), 375u);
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
        expect(settled(e.low_levels()), c.low_db);
    }
}

TEST(BandLevelsTest, EveryFrameHasItsLevelsAndItsVoicing) {
    // Lengths that end within a frame, within the half second the hum canceller learns from, and
    // past it; the bytes given in pieces of odd sizes.
    for (const std::size_t length : {0, 1, 63, 64, 100, 7999, 8017, 20033}) {
        SCOPED_TRACE(length);
        std::vector<std::int16_t> samples = tone(300, -20, 2.0);
        samples.resize(length);
        const auto* bytes = reinterpret_cast<const char*>(samples.data());
        const std::size_t size = samples.size() * sizeof(std::int16_t);
        SoundEnvelopeBuilder builder(16000);
        for (std::size_t at = 0; at < size; at += 777)
            builder.add_bytes(std::string_view(bytes + at, std::min<std::size_t>(777, size - at)));
        const SoundEnvelope e = builder.finish();
        const std::size_t frames = (length + SoundEnvelope::kFrame - 1) / SoundEnvelope::kFrame;
        EXPECT_EQ(e.band_levels().size(), frames);
        EXPECT_EQ(e.voice_levels().size(), frames);
        EXPECT_EQ(e.hiss_levels().size(), frames);
        EXPECT_EQ(e.voicing().size(), frames);
        EXPECT_EQ(e.low_levels().size(), frames);
    }
}

TEST(BandLevelsTest, TheLowBandsLevelsLineUpWithTheBands) {
    // A 150 Hz tone (in both the band's skirt and the low band) after digital silence, starting
    // within the half second the hum canceller learns from or after it, on a frame's edge or
    // within a frame, and a sound ending within the lead-in or a partial frame: the low band
    // rises in the same frame as the band, and every frame has both.
    struct Case {
        std::size_t silence;  // samples before the tone
        std::size_t length;   // samples in all
    };
    const Case cases[] = {{3200, 6000}, {3232, 16000}, {12800, 20000}, {12831, 20033}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.silence);
        std::vector<std::int16_t> samples(c.silence, 0);
        const std::vector<std::int16_t> sounding = tone(150, -20, 2.0);
        samples.insert(samples.end(), sounding.begin(), sounding.end());
        samples.resize(c.length);
        const SoundEnvelope e = envelope_of(samples);
        ASSERT_EQ(e.low_levels().size(), e.band_levels().size());
        auto first_sounding = [](const std::vector<std::uint8_t>& levels) {
            return std::find_if(levels.begin(), levels.end(),
                                [](std::uint8_t l) { return l > 0; }) -
                   levels.begin();
        };
        const auto frame = static_cast<std::ptrdiff_t>(c.silence / SoundEnvelope::kFrame);
        EXPECT_EQ(first_sounding(e.low_levels()), frame);
        EXPECT_EQ(first_sounding(e.band_levels()), frame);
    }
}

// Room noise (-58 dBFS RMS) with or without mains hum (its fundamental and four harmonics,
// -36 dBFS RMS in all), and a voiced sound (300 and 700 Hz, -30 dBFS) from 3 to 3.5 s.
std::vector<std::int16_t> hum_room(int mains_hz) {
    std::vector<std::int16_t> samples;
    std::uint32_t seed = 3;
    const double room = 32767.0 * std::pow(10.0, -58.0 / 20.0) * std::sqrt(3.0);
    const double harmonics[] = {1.0, 0.45, 0.3, 0.12, 0.08};
    double hum_power = 0.0;
    for (double a : harmonics)
        hum_power += a * a / 2;
    const double hum = 32767.0 * std::pow(10.0, -36.0 / 20.0) / std::sqrt(hum_power);
    const double voice = 32767.0 * std::pow(10.0, -30.0 / 20.0);
    for (int i = 0; i < 16000 * 5; ++i) {
        const double t = i / 16000.0;
        seed = seed * 1103515245u + 12345u;
        double x = room * (static_cast<double>((seed >> 8) % 20001) / 10000.0 - 1.0);
        for (int k = 1; k <= 5 && mains_hz > 0; ++k)
            x += hum * harmonics[k - 1] * std::sin(2 * kPi * mains_hz * k * t + k);
        if (t >= 3.0 && t < 3.5)
            x += voice * (std::sin(2 * kPi * 300 * t) + std::sin(2 * kPi * 700 * t));
        samples.push_back(static_cast<std::int16_t>(std::lround(x)));
    }
    return samples;
}

// A frame's levels come from the sound up to its end alone, once the hum canceller has learned from
// the first half second: the sound cut short anywhere after it keeps every frame before the cut
// as it was, and the frame the cut ends too when it is whole. (Each frame waits for the next one
// to close before its voiced and hiss levels are taken; the last waits for the end.)
TEST(BandLevelsTest, AFrameKeepsItsLevelsWhateverFollowsIt) {
    const std::vector<std::int16_t> all = hum_room(50);
    const SoundEnvelope whole = envelope_of(all);
    for (const std::size_t length : {8001, 8064, 8065, 8127, 8128, 20033, 48000, 48063}) {
        SCOPED_TRACE(length);
        const auto* bytes = reinterpret_cast<const char*>(all.data());
        const std::size_t size = length * sizeof(std::int16_t);
        SoundEnvelopeBuilder builder(16000);
        for (std::size_t at = 0; at < size; at += 777)
            builder.add_bytes(std::string_view(bytes + at, std::min<std::size_t>(777, size - at)));
        const SoundEnvelope cut = builder.finish();
        const std::size_t frames = (length + SoundEnvelope::kFrame - 1) / SoundEnvelope::kFrame;
        ASSERT_EQ(cut.band_levels().size(), frames);
        const std::size_t same = length % SoundEnvelope::kFrame == 0 ? frames : frames - 1;
        auto first = [same](const std::vector<std::uint8_t>& levels) {
            return std::vector<std::uint8_t>(levels.begin(),
                                             levels.begin() + static_cast<std::ptrdiff_t>(same));
        };
        EXPECT_EQ(first(cut.band_levels()), first(whole.band_levels()));
        EXPECT_EQ(first(cut.voice_levels()), first(whole.voice_levels()));
        EXPECT_EQ(first(cut.hiss_levels()), first(whole.hiss_levels()));
        EXPECT_EQ(first(cut.voicing()), first(whole.voicing()));
        EXPECT_EQ(first(cut.low_levels()), first(whole.low_levels()));
    }
}

// The median band level (dB) of the frames from `from` to `to` seconds.
double band_median(const std::vector<std::uint8_t>& levels, double from, double to) {
    std::vector<std::uint8_t> part(levels.begin() + static_cast<std::ptrdiff_t>(from * 250),
                                   levels.begin() + static_cast<std::ptrdiff_t>(to * 250));
    std::nth_element(part.begin(), part.begin() + part.size() / 2, part.end());
    return SoundEnvelope::band_level_db(part[part.size() / 2]);
}

TEST(BandLevelsTest, MainsHumIsTakenOutOfTheRoomAndNotOfTheVoice) {
    // Without the canceller the hum's harmonics at 150 to 300 Hz lift the room to -50 dB.
    for (int mains : {0, 50, 60}) {
        SCOPED_TRACE(std::to_string(mains) + " Hz mains");
        const SoundEnvelope e = envelope_of(hum_room(mains));
        struct Stretch {
            const char* what;
            double from, to;
            double band_db;
        };
        // The room from the start (learned before its levels are taken: kept as sound before),
        // the room later, the voice, the room in the tenth of a second right after it (nothing
        // of the voice learned and echoed into the pause).
        for (const Stretch& s :
             {Stretch{"room from the start", 0.02, 0.2, -58}, Stretch{"room", 2.0, 2.9, -58},
              Stretch{"voice", 3.1, 3.4, -30}, Stretch{"room after the voice", 3.52, 3.62, -58}}) {
            SCOPED_TRACE(s.what);
            EXPECT_NEAR(band_median(e.band_levels(), s.from, s.to), s.band_db, 1.5);
        }
    }
}

// A steady tone from the first sample is taken for hum (nothing tells them apart); when it stops,
// what was learned of it is not subtracted from the room after it, where it would sound on as
// its own echo until every place of the cycle had seen it stop.
TEST(BandLevelsTest, ASteadySoundThatStopsLeavesNoEcho) {
    std::vector<std::int16_t> samples = tone(440, -20, 3.0);
    samples.resize(samples.size() + 16000, 0);
    std::uint32_t seed = 7;
    const double room = 32767.0 * std::pow(10.0, -58.0 / 20.0) * std::sqrt(3.0);
    for (std::int16_t& sample : samples) {
        seed = seed * 1103515245u + 12345u;
        sample = static_cast<std::int16_t>(std::lround(
            sample + room * (static_cast<double>((seed >> 8) % 20001) / 10000.0 - 1.0)));
    }
    const SoundEnvelope e = envelope_of(samples);
    EXPECT_NEAR(band_median(e.band_levels(), 3.02, 3.12), -58, 1.5);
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
