// Speech and pause from the sound's band levels, with no threshold to set.
//
// What it measures. SoundEnvelope keeps, every 4 ms, three levels of the sound after a
// fourth-order high-pass at 200 Hz: the band (everything above 200 Hz), its voiced part (200 Hz
// to 1 kHz) and its hiss part (above 2 kHz). Mains hum (50/60 Hz and its first harmonics),
// rumble, handling noise and most of a fan's drone lie below the band, while a voice keeps its
// harmonics and its consonants. The hum's harmonics that pass the high-pass (150 to 300 Hz, and
// more in a harsh buzz) are learned from the room and subtracted first (hum_canceller.h): they
// lifted a humming room's band by up to 10 dB and made it wobble by several decibels from frame
// to frame, so speech ending 3 to 6 dB over the room was cut with it. Vowels carry most of their
// sound in the voiced part; the soft ends of words (an "s", a fading "f") are often heard only in
// the hiss part, where a room's noise lies lower.
//
// How it reads them, and why those numbers (tried on bench/detection_corpus.sh: real speech under
// room tone, hum, rumble, a fan, typing and breaths, from a quiet lecture to a noisy room):
// 1. Levels are smoothed over 20 ms (five frames, averaged as power): a syllable lasts 60 ms and
//    more, a single frame of noise wobbles by several decibels.
// 2. Each level's noise floor is its 10th percentile. Speech stops between words, between
//    phrases and at every stop consonant, so a tenth of any recording, even one without a
//    pause, is room.
// 3. The speech level is the 95th percentile of the levels at least 6 dB over the floor: the
//    loud part of the voice, whatever share of the recording it fills. Fewer than 0.25 s of such
//    levels, or a speech level less than 12 dB over the floor, and voice and room cannot be told
//    apart: nothing is cut (a fixed threshold would cut speech there, or nothing).
// 4. Hysteresis. A syllable starts where the voiced level rises 7.5 dB over its floor, or to
//    22 dB under its speech level where the two lie further apart (breaths and lip noise sit
//    25 dB and more under the speech), and stays there for 48 ms (dips of up to 8 ms bridged).
//    A key click, a tap or a bump, smeared over the 20 ms smoothing, stays under 40 ms; a breath
//    or a hiss, whose sound lies mostly above 1 kHz, is no syllable either: at least 30 % of
//    what a syllable adds to the room must lie in the voiced band.
// 5. From there the stretch goes on while the band or the hiss band stays 4 dB over its floor
//    (dips of up to 32 ms bridged): a voice 6 dB over the noise is still heard, so a soft word
//    ending stays with its word. A phrase's last sounds are often short bursts of hiss after its
//    last vowel (the release of a final "t": 20 to 40 ms each, the first about 30 ms after the
//    vowel), too short to be told from key clicks on their own; bridging 24 ms lost them, and
//    the pause after them kept under 0.15 s of its lead and tail (once on the mains hum input).
//    The price: typing that starts within 32 ms of the speech, its strokes as close, is taken in
//    with it.
// 6. The sounds around a stretch that belong to it are taken in, on each side:
//    - the first one starting within 200 ms, when it is voiced and short (12 to 100 ms: a weak
//      syllable after a short break) or too weak to start a stretch of its own (no syllable of
//      step 4 in it), or sustained and loud (48 ms or more, as loud as a
//      syllable's start);
//    - then, one after another, each voiced sound of 24 ms or more, too weak to start a stretch
//      of its own, that starts within 320 ms of the last one taken (a phrase trailing off in
//      soft syllables; a word that could start a stretch stays one, so a short pause before it
//      can still be cut when the minimum silence asks for it), and each sibilant of 48 ms or more
//      within 200 ms (an "s" or a "t" heard only in the hiss band: at least 70 % of what it adds to
//      the room lies above 2 kHz).
//    A click or a train of them (typing) is neither voiced nor long enough; a breath is no
//    sibilant (its sound spreads from 400 Hz up, half of it or more below 2 kHz) and is taken
//    only as the first sound, when it is as loud as speech. Flickers of the room under 24 ms
//    never chain.
//    Why: on the quiet lecture and the mains hum, soft word endings (a fading syllable 250 ms
//    after the last loud one, then an "s") were cut with their tail margin used up by the
//    speech: pauses squeezed under 0.15 s and audible speech removed. One sound only, as before,
//    could not reach them; chaining every kind of sound took breaths and typing in.
// 7. Each stretch is then followed outward, on levels smoothed over 12 ms, to where its sound
//    meets the room: the first frame no more than 3 dB over the floor in both band and hiss
//    band, at most 0.25 s out and never into the next stretch. The cut is made there, so lead
//    and tail are counted from the edges of the speech, not from where it crossed a threshold.
// 8. A pause is timed between the heard edges (step 5): what a listener hears as the gap. Pauses
//    at least the minimum silence long are cut between the sounding edges (step 7), with the lead
//    and tail the planner adds around them.

//
// Where it still falls short (bench/detection_corpus.sh, its held-out inputs):
// - A noise that swells and fades (traffic outside, 6 to 10 dB over its usual level for a few
//   seconds) is taken for speech while it lasts, and a pause under it is kept whole. The floor is
//   the whole recording's; one read over the few seconds around each frame helped little, since
//   the swell wobbles by 3 dB and more from frame to frame and a soft syllable over it stands
//   only a few decibels higher (a running minimum for the floor cut soft word endings instead).
//   Levels alone cannot tell them apart. The voice's pitch tells the traffic from the voice, but
//   under a fan's blade tones a real syllable is not always found periodic, so it cannot decide
//   on its own.
// - A telephone-band "s" (2 to 4 kHz only) at 6 dB over the room is diluted in the hiss band,
//   which takes in the room up to 8 kHz: a phrase ending clipped by about 45 ms.

#include "engine/analysis/speech_detector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace tarnwick {

namespace {

constexpr double kFrameSeconds = 0.004;
constexpr int kHalfDbSteps = 256;

constexpr double kFloorPercentile = 0.10;
constexpr double kSpeechPercentile = 0.95;
constexpr double kActiveOverFloorDb = 6.0;
constexpr double kLeastActiveSeconds = 0.25;
constexpr double kStartOverFloorDb = 7.5;
constexpr double kStartUnderSpeechDb = 22.0;
constexpr double kEndOverFloorDb = 4.0;
constexpr int kShortestSyllable = 12;       // frames: 48 ms
constexpr int kBridgedDip = 2;              // frames: 8 ms
constexpr std::int64_t kBridgedGap = 8;     // frames: 32 ms
constexpr std::int64_t kAttachGap = 50;     // frames: 200 ms
constexpr std::int64_t kShortestBurst = 3;  // frames: 12 ms
constexpr std::int64_t kLongestBurst = 25;  // frames: 100 ms
constexpr std::int64_t kShortestTrail = 6;  // frames: 24 ms
constexpr std::int64_t kTrailGap = 80;      // frames: 320 ms
constexpr double kVoicedShare = 0.3;
constexpr double kSibilantShare = 0.7;
constexpr double kSoundingOverFloorDb = 3.0;
constexpr int kFurthestEdge = 62;  // frames: about 0.25 s

double db_of(std::uint8_t level) {
    return level * 0.5 - 120.0;
}

// Levels averaged as power over `width` frames centred on each frame.
std::vector<double> smoothed(const std::vector<std::uint8_t>& levels, int width) {
    // The power of each of the 256 levels, worked out once: pow() per frame was a good part of
    // the detector's time.
    static const std::array<double, kHalfDbSteps> power_of = [] {
        std::array<double, kHalfDbSteps> table{};
        for (int step = 0; step < kHalfDbSteps; ++step)
            table[step] = std::pow(10.0, db_of(static_cast<std::uint8_t>(step)) / 10.0);
        return table;
    }();
    const std::size_t n = levels.size();
    std::vector<double> power(n);
    for (std::size_t i = 0; i < n; ++i)
        power[i] = power_of[levels[i]];
    std::vector<double> out(n);
    const int half = width / 2;
    double sum = 0.0;
    int count = 0;
    // A running sum over [i - half, i + half], clipped to the sound.
    for (std::size_t i = 0; i < n + half; ++i) {
        if (i < n) {
            sum += power[i];
            ++count;
        }
        if (i >= static_cast<std::size_t>(2 * half + 1)) {
            sum -= power[i - 2 * half - 1];
            --count;
        }
        if (i >= static_cast<std::size_t>(half)) {
            const double mean = std::max(sum / count, 1e-12);
            out[i - half] = 10.0 * std::log10(mean);
        }
    }
    return out;
}

// The value below which `share` of the levels lie, from a histogram in half decibels.
double percentile(const std::array<std::int64_t, kHalfDbSteps>& histogram, std::int64_t total,
                  double share) {
    const auto wanted = static_cast<std::int64_t>(std::ceil(share * static_cast<double>(total)));
    std::int64_t seen = 0;
    for (int step = 0; step < kHalfDbSteps; ++step) {
        seen += histogram[step];
        if (seen >= std::max<std::int64_t>(wanted, 1))
            return step * 0.5 - 120.0;
    }
    return (kHalfDbSteps - 1) * 0.5 - 120.0;
}

int histogram_step(double db) {
    return std::clamp(static_cast<int>(std::lround((db + 120.0) * 2.0)), 0, kHalfDbSteps - 1);
}

SpeechLevels read_levels(const std::vector<double>& level) {
    SpeechLevels levels;
    if (level.empty())
        return levels;
    std::array<std::int64_t, kHalfDbSteps> all{};
    for (double db : level)
        ++all[histogram_step(db)];
    levels.noise_floor_db =
        percentile(all, static_cast<std::int64_t>(level.size()), kFloorPercentile);

    std::array<std::int64_t, kHalfDbSteps> active{};
    std::int64_t active_count = 0;
    for (double db : level) {
        if (db >= levels.noise_floor_db + kActiveOverFloorDb) {
            ++active[histogram_step(db)];
            ++active_count;
        }
    }
    if (active_count * kFrameSeconds < kLeastActiveSeconds) {
        levels.speech_level_db = levels.noise_floor_db;
        return levels;
    }
    levels.speech_level_db = percentile(active, active_count, kSpeechPercentile);
    levels.start_db = std::max(levels.noise_floor_db + kStartOverFloorDb,
                               levels.speech_level_db - kStartUnderSpeechDb);
    levels.end_db = levels.noise_floor_db + kEndOverFloorDb;
    levels.separable = levels.separation_db() >= kLeastSeparationDb;
    return levels;
}

// The stretches above the start level that last long enough to be a syllable, dips of up to
// kBridgedDip frames bridged.
std::vector<FrameSpan> syllables(const std::vector<double>& level, double start_db) {
    std::vector<FrameSpan> found;
    const auto n = static_cast<std::int64_t>(level.size());
    std::int64_t i = 0;
    while (i < n) {
        if (level[i] < start_db) {
            ++i;
            continue;
        }
        FrameSpan span{i, i + 1};
        std::int64_t j = i + 1;
        while (j < n) {
            if (level[j] >= start_db) {
                span.end = ++j;
                continue;
            }
            std::int64_t dip = j;
            while (dip < n && level[dip] < start_db && dip - j < kBridgedDip + 1)
                ++dip;
            if (dip < n && dip - j <= kBridgedDip && level[dip] >= start_db) {
                j = dip;
                continue;
            }
            break;
        }
        if (span.end - span.begin >= kShortestSyllable)
            found.push_back(span);
        i = span.end;
    }
    return found;
}

// The power a stretch of levels adds to their floor, summed over its frames.
double added_power(const FrameSpan& span, const std::vector<double>& level, double floor_db) {
    const double floor = std::pow(10.0, floor_db / 10.0);
    double added = 0.0;
    for (std::int64_t i = span.begin; i < span.end; ++i)
        added += std::max(0.0, std::pow(10.0, level[i] / 10.0) - floor);
    return added;
}

// Whether a syllable is voiced: of the sound it adds to the room (band level over the band's
// floor), at least kVoicedShare lies in the voiced band. A vowel carries most of its sound below
// 1 kHz; a breath, a hiss or a key click most of theirs above.
bool voiced(const FrameSpan& span, const std::vector<double>& band,
            const std::vector<double>& voice, const SpeechLevels& band_levels,
            const SpeechLevels& voice_levels) {
    return added_power(span, voice, voice_levels.noise_floor_db) >=
           kVoicedShare * added_power(span, band, band_levels.noise_floor_db);
}

// Whether a sound is a sibilant (an "s", a "sh", the release of a "t"): of the sound it adds to
// the room, at least kSibilantShare lies in the hiss band. A breath spreads its sound from 400 Hz
// up, so half of it or more lies below 2 kHz; a vowel lies lower still.
bool sibilant(const FrameSpan& span, const std::vector<double>& band,
              const std::vector<double>& hiss, double band_floor_db, double hiss_floor_db) {
    const double band_added = added_power(span, band, band_floor_db);
    return band_added > 0.0 &&
           added_power(span, hiss, hiss_floor_db) >= kSibilantShare * band_added;
}

// The frame where the stretch starting at `from` and growing by `step` (+1 or -1) stops staying
// at or above `floor_db`, dips of up to kBridgedGap frames bridged; never past `limit`.
std::int64_t grow(const std::vector<double>& level, std::int64_t from, int step, double floor_db,
                  std::int64_t limit) {
    std::int64_t edge = from;  // the last frame of the stretch so far
    std::int64_t i = from + step;
    std::int64_t dip = 0;
    while (i != limit) {
        if (level[i] >= floor_db) {
            edge = i;
            dip = 0;
        } else if (++dip > kBridgedGap) {
            break;
        }
        i += step;
    }
    return edge;
}

// The next sound outside a stretch: the first run at or above `floor_db` of at least
// kShortestBurst frames (shorter ones are the room's own flicker) that begins within `reach`
// frames of `edge`, going by `step` (+1 or -1), never past `limit`; nothing when there is none.
std::optional<FrameSpan> next_sound(const std::vector<double>& level, std::int64_t edge, int step,
                                    double floor_db, std::int64_t limit, std::int64_t reach) {
    std::int64_t i = edge + step;
    for (std::int64_t gap = 0; i != limit && gap < reach; ++gap) {
        if (level[i] >= floor_db) {
            std::int64_t j = i;
            while (j + step != limit && level[j + step] >= floor_db)
                j += step;
            if ((j - i) * step + 1 >= kShortestBurst)
                return FrameSpan{std::min(i, j), std::max(i, j) + 1};
            gap += (j - i) * step;
            i = j;
        }
        i += step;
    }
    return std::nullopt;
}

}  // namespace

SpeechDetection detect_speech(const std::vector<std::uint8_t>& band_levels,
                              const std::vector<std::uint8_t>& voice_levels,
                              const std::vector<std::uint8_t>& hiss_levels) {
    SpeechDetection detection;
    detection.frame_count = static_cast<std::int64_t>(band_levels.size());
    const std::vector<double> level = smoothed(band_levels, 5);
    const std::vector<double> voice = smoothed(voice_levels, 5);
    detection.levels = read_levels(level);
    const SpeechLevels voiced_levels = read_levels(voice);
    detection.levels.start_db = voiced_levels.start_db;
    detection.levels.separable = detection.levels.separable && voiced_levels.separable &&
                                 voice.size() == level.size() &&
                                 hiss_levels.size() == band_levels.size();
    if (!detection.levels.separable)
        return detection;
    const SpeechLevels& levels = detection.levels;
    const std::int64_t n = detection.frame_count;

    // How far each frame stands over the room: in the band, or in its hiss band, where the soft
    // ends of words are heard over a room whose noise lies lower.
    const std::vector<double> hiss = smoothed(hiss_levels, 5);
    const std::vector<double> fine_band = smoothed(band_levels, 3);
    const std::vector<double> fine_hiss = smoothed(hiss_levels, 3);
    const double hiss_floor = read_levels(hiss).noise_floor_db;
    std::vector<double> over(n);
    std::vector<double> fine(n);
    for (std::int64_t i = 0; i < n; ++i) {
        over[i] = std::max(level[i] - levels.noise_floor_db, hiss[i] - hiss_floor);
        fine[i] = std::max(fine_band[i] - levels.noise_floor_db, fine_hiss[i] - hiss_floor);
    }

    // Each syllable grows while the voice is heard; syllables that meet become one stretch.
    const double loud = std::max(kStartOverFloorDb, levels.separation_db() - kStartUnderSpeechDb);
    std::vector<FrameSpan> heard;
    for (FrameSpan span : syllables(voice, voiced_levels.start_db)) {
        if (!voiced(span, level, voice, levels, voiced_levels))
            continue;
        span.begin = grow(over, span.begin, -1, kEndOverFloorDb, -1);
        span.end = grow(over, span.end - 1, +1, kEndOverFloorDb, n) + 1;
        // One sound on each side belongs to the stretch when it is a short voiced one (a soft
        // syllable, a weak word after a breath's pause) or a sustained loud one (a hissed "s"
        // after a closure); a click, a tap or a train of them (typing) does not.
        // Too weak to start a stretch of its own: no syllable in it (step 4). A word that could
        // start one stays a stretch of its own, so a short pause before it can still be cut when
        // the minimum silence asks for it.
        auto weak = [&](const FrameSpan& sound) {
            return syllables(
                       std::vector<double>(voice.begin() + sound.begin, voice.begin() + sound.end),
                       voiced_levels.start_db)
                .empty();
        };
        auto belongs = [&](const FrameSpan& sound) {
            const std::int64_t length = sound.end - sound.begin;
            if (length >= kShortestBurst && (length <= kLongestBurst || weak(sound)) &&
                voiced(sound, level, voice, levels, voiced_levels))
                return true;
            const double loudest =
                *std::max_element(over.begin() + sound.begin, over.begin() + sound.end);
            return length >= kShortestSyllable && loudest >= loud;
        };
        // A soft voiced syllable a little further on (a weak word trailing off): no flicker of
        // the room, and no breath or hiss, which carry little in the voiced band.
        auto trails = [&](const FrameSpan& sound) {
            return sound.end - sound.begin >= kShortestTrail && weak(sound) &&
                   voiced(sound, level, voice, levels, voiced_levels);
        };
        // A sibilant that lasts (a hissed "s" after a closure, softer than a syllable's start);
        // a key click is over sooner.
        auto hissed = [&](const FrameSpan& sound) {
            return sound.end - sound.begin >= kShortestSyllable &&
                   sibilant(sound, level, hiss, levels.noise_floor_db, hiss_floor);
        };
        // The first sound that belongs within reach, past any that do not; then, from the
        // furthest one taken, the soft voiced syllables that trail within reach of it.
        auto reach_out = [&](std::int64_t edge, int step, std::int64_t limit) {
            std::int64_t from = edge;
            std::int64_t reached = edge;
            while (auto sound = next_sound(over, from, step, kEndOverFloorDb, limit,
                                           kTrailGap - (from - reached) * step)) {
                from = step > 0 ? sound->end - 1 : sound->begin;
                const std::int64_t gap =
                    step > 0 ? sound->begin - reached : reached - (sound->end - 1);
                if (trails(*sound) || (gap <= kAttachGap && hissed(*sound)) ||
                    (reached == edge && gap <= kAttachGap && belongs(*sound)))
                    reached = from;
            }
            return reached;
        };
        span.begin = reach_out(span.begin, -1, -1);
        span.end = reach_out(span.end - 1, +1, n) + 1;
        if (!heard.empty() && span.begin <= heard.back().end) {
            heard.back().end = std::max(heard.back().end, span.end);
        } else {
            heard.push_back(span);
        }
    }

    // Out to where the sound meets the room.
    for (std::size_t k = 0; k < heard.size(); ++k) {
        SpeechStretch stretch{heard[k], heard[k]};
        const std::int64_t lowest = std::max<std::int64_t>(
            {0, heard[k].begin - kFurthestEdge,
             detection.speech.empty() ? 0 : detection.speech.back().sounding.end});
        while (stretch.sounding.begin > lowest &&
               fine[stretch.sounding.begin - 1] > kSoundingOverFloorDb)
            --stretch.sounding.begin;
        const std::int64_t highest = std::min<std::int64_t>(
            {n, heard[k].end + kFurthestEdge, k + 1 < heard.size() ? heard[k + 1].begin : n});
        while (stretch.sounding.end < highest && fine[stretch.sounding.end] > kSoundingOverFloorDb)
            ++stretch.sounding.end;
        detection.speech.push_back(stretch);
    }
    if (detection.speech.empty())
        detection.levels.separable = false;
    return detection;
}

std::vector<FrameSpan> pauses_of(const SpeechDetection& detection, std::int64_t min_frames) {
    std::vector<FrameSpan> pauses;
    if (!detection.levels.separable)
        return pauses;
    std::int64_t heard_end = 0;
    std::int64_t sounding_end = 0;
    for (const SpeechStretch& stretch : detection.speech) {
        if (stretch.heard.begin - heard_end >= min_frames && stretch.sounding.begin > sounding_end)
            pauses.push_back({sounding_end, stretch.sounding.begin});
        heard_end = stretch.heard.end;
        sounding_end = stretch.sounding.end;
    }
    if (detection.frame_count - heard_end >= min_frames && detection.frame_count > sounding_end)
        pauses.push_back({sounding_end, detection.frame_count});
    return pauses;
}

}  // namespace tarnwick
