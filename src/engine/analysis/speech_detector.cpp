// Speech and pause from the sound's band levels, with no threshold to set.
//
// What it measures. SoundEnvelope keeps, every 4 ms, the level of the sound after a fourth-order
// high-pass at 200 Hz. Mains hum (50/60 Hz and its first harmonics), rumble, handling noise and
// most of a fan's drone lie below that corner, while a voice keeps its harmonics (from about
// 200 Hz up) and its consonants: the band level is the voice over what is left of the room.
//
// How it reads them, and why those numbers:
// 1. Levels are smoothed over 20 ms (five frames, averaged as power): a syllable lasts 60 ms and
//    more, a single frame of noise wobbles by several decibels.
// 2. The noise floor is the 10th percentile of the smoothed levels. Speech stops between words,
//    between phrases and at every stop consonant, so a tenth of any recording, even one without a
//    pause, is room; the level of the room is what these quietest moments share.
// 3. The speech level is the 95th percentile of the levels at least 6 dB above the floor: the
//    loud part of the voice, whatever share of the recording it fills. Fewer than 0.25 s of
//    such levels, or a speech level less than 12 dB above the floor, and voice and room cannot
//    be told apart: nothing is cut (a fixed threshold would cut speech there, or nothing).
// 4. Hysteresis. A syllable starts where the level rises above the start level: 9 dB over the
//    floor, or 22 dB under the speech level where the two lie further apart (breaths, lip noise
//    and a far-off voice sit 25 dB and more under the speech). It goes on while the level stays
//    above the end level, 7 dB over the floor: a voice 6 dB over the noise is still heard, so a
//    soft word ending stays with its word.
// 5. Short sounds are not speech. Above the start level a syllable lasts at least 48 ms (two
//    dips of up to 8 ms inside are bridged); a key click, a tap or a bump, smeared over the
//    20 ms smoothing, stays under 40 ms. Such sounds start nothing; within a stretch they change
//    nothing.
// 6. Each stretch is then followed outward, on levels smoothed over 12 ms only, to where its
//    sound meets the room: the first frame no more than 3 dB over the floor, at most 0.25 s out
//    and never into the next stretch. The cut is made there, so lead and tail are counted from
//    the true edges of the speech, not from where it crossed a threshold.
// 7. A pause is timed between the heard edges (the end level): what a listener hears as the gap.
//    Pauses at least the minimum silence long are cut between the sounding edges, with the lead
//    and tail the planner adds around them.
// The corpus bench (bench/detection_corpus.sh) scores these choices on real speech under room
// tone, hum, a fan, typing and breaths, from a quiet lecture to a noisy room.

#include "engine/analysis/speech_detector.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tarnwick {

namespace {

constexpr double kFrameSeconds = 0.004;
constexpr int kHalfDbSteps = 256;

constexpr double kFloorPercentile = 0.10;
constexpr double kSpeechPercentile = 0.95;
constexpr double kActiveOverFloorDb = 6.0;
constexpr double kLeastActiveSeconds = 0.25;
constexpr double kStartOverFloorDb = 9.0;
constexpr double kStartUnderSpeechDb = 22.0;
constexpr double kEndOverFloorDb = 7.0;
constexpr int kShortestSyllable = 12;  // frames: 48 ms
constexpr int kBridgedDip = 2;         // frames: 8 ms
constexpr double kSoundingOverFloorDb = 3.0;
constexpr int kFurthestEdge = 62;  // frames: about 0.25 s

double db_of(std::uint8_t level) {
    return level * 0.5 - 120.0;
}

// Levels averaged as power over `width` frames centred on each frame.
std::vector<double> smoothed(const std::vector<std::uint8_t>& levels, int width) {
    const std::size_t n = levels.size();
    std::vector<double> power(n);
    for (std::size_t i = 0; i < n; ++i)
        power[i] = std::pow(10.0, db_of(levels[i]) / 10.0);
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

}  // namespace

SpeechDetection detect_speech(const std::vector<std::uint8_t>& band_levels) {
    SpeechDetection detection;
    detection.frame_count = static_cast<std::int64_t>(band_levels.size());
    const std::vector<double> level = smoothed(band_levels, 5);
    detection.levels = read_levels(level);
    if (!detection.levels.separable)
        return detection;
    const SpeechLevels& levels = detection.levels;
    const std::int64_t n = detection.frame_count;

    // Each syllable grows while the voice is heard; syllables that meet become one stretch.
    std::vector<FrameSpan> heard;
    for (FrameSpan span : syllables(level, levels.start_db)) {
        while (span.begin > 0 && level[span.begin - 1] >= levels.end_db)
            --span.begin;
        while (span.end < n && level[span.end] >= levels.end_db)
            ++span.end;
        if (!heard.empty() && span.begin <= heard.back().end) {
            heard.back().end = std::max(heard.back().end, span.end);
        } else {
            heard.push_back(span);
        }
    }

    // Out to where the sound meets the room.
    const std::vector<double> fine = smoothed(band_levels, 3);
    const double room = levels.noise_floor_db + kSoundingOverFloorDb;
    for (std::size_t k = 0; k < heard.size(); ++k) {
        SpeechStretch stretch{heard[k], heard[k]};
        const std::int64_t lowest = std::max<std::int64_t>(
            {0, heard[k].begin - kFurthestEdge,
             detection.speech.empty() ? 0 : detection.speech.back().sounding.end});
        while (stretch.sounding.begin > lowest && fine[stretch.sounding.begin - 1] > room)
            --stretch.sounding.begin;
        const std::int64_t highest = std::min<std::int64_t>(
            {n, heard[k].end + kFurthestEdge, k + 1 < heard.size() ? heard[k + 1].begin : n});
        while (stretch.sounding.end < highest && fine[stretch.sounding.end] > room)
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
