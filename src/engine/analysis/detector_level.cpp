#include "engine/analysis/detector_level.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/number_text.h"
#include "engine/plan/detector_numbers.h"

namespace tarnwick {

namespace {

// Speech costs this many times the pause length a level gains.
constexpr double kSpeechWeight = 4.0;

// Samples of `a` that lie in `b`; both ordered and without overlaps.
std::int64_t overlap(const std::vector<SampleSpan>& a, const std::vector<SampleSpan>& b) {
    std::int64_t total = 0;
    std::size_t j = 0;
    for (const SampleSpan& x : a) {
        // A span of b that ends at or before x cannot meet a later span of a either, since a is
        // ordered, so j never has to go back.
        while (j < b.size() && b[j].end <= x.begin)
            ++j;
        // k leaves j in place because one span of b can reach over several of a: 5-25 in b meets
        // both 0-10 and 20-30 in a, for 5 + 5 = 10 samples.
        for (std::size_t k = j; k < b.size() && b[k].begin < x.end; ++k)
            total += std::min(x.end, b[k].end) - std::max(x.begin, b[k].begin);
    }
    return total;
}

struct LevelScore {
    std::int64_t removed = 0;  // samples of speech the cut would take
    std::int64_t found = 0;    // samples of the pauses it would take
};

LevelScore score(const SoundEnvelope& envelope, int level, std::int64_t min_samples,
                 std::int64_t lead, std::int64_t tail, const std::vector<SampleSpan>& speech,
                 const std::vector<SampleSpan>& pauses) {
    std::vector<SampleSpan> removed;
    for (const SampleSpan& run : envelope.silent_runs(level, min_samples)) {
        // What the plan drops: the silence less the margins kept around the sound.
        const std::int64_t begin = run.begin == 0 ? 0 : run.begin + tail;
        // A run that touches the start or the end of the recording has no sound on that side, so
        // no margin is taken there. Elsewhere a run of 1000-9000 with a tail of 800 and a lead of
        // 1600 drops 1800-7400; a run that the margins use up drops nothing.
        const std::int64_t end = run.end == envelope.sample_count() ? run.end : run.end - lead;
        if (end > begin)
            removed.push_back({begin, end});
    }
    return {overlap(speech, removed), overlap(pauses, removed)};
}

}  // namespace

std::optional<DetectorLevelChoice> choose_detector_level(const SoundEnvelope& envelope,
                                                         const SpeechDetection& speech,
                                                         double fixed_db, double min_silence,
                                                         double lead, double tail) {
    if (!speech.levels.separable || speech.speech.empty())
        return std::nullopt;
    const int rate = envelope.sample_rate();
    const std::int64_t frame = SoundEnvelope::kFrame;
    const std::int64_t min_samples = silence_samples(min_silence, rate);
    std::vector<SampleSpan> voice;
    std::int64_t voice_total = 0;
    // The voice is each stretch from where it sounds to where it is last heard or sounding: its
    // faint decay too, which the cut may leave to the tail but a threshold removes as speech.
    for (const SpeechStretch& s : speech.speech) {
        const std::int64_t end = std::max(s.heard.end, s.sounding.end);
        voice.push_back({s.sounding.begin * frame, std::min(end * frame, envelope.sample_count())});
        voice_total += voice.back().end - voice.back().begin;
    }
    std::vector<SampleSpan> pauses;
    for (const FrameSpan& p :
         pauses_of(speech, std::max<std::int64_t>(1, (min_samples + frame - 1) / frame))) {
        pauses.push_back({p.begin * frame, std::min(p.end * frame, envelope.sample_count())});
    }
    const auto lead_samples = static_cast<std::int64_t>(std::llround(lead * rate));
    const auto tail_samples = static_cast<std::int64_t>(std::llround(tail * rate));

    const LevelScore at_fixed = score(envelope, silence_level(fixed_db), min_samples, lead_samples,
                                      tail_samples, voice, pauses);
    DetectorLevelChoice choice;
    choice.removed_share =
        voice_total > 0 ? static_cast<double>(at_fixed.removed) / static_cast<double>(voice_total)
                        : 0.0;
    const bool finds_nothing = envelope.silent_runs(silence_level(fixed_db), min_samples).empty();
    if (choice.removed_share > 0.5) {
        choice.why = DetectorLevelChoice::Why::quiet;
    } else if (finds_nothing && !pauses.empty()) {
        choice.why = DetectorLevelChoice::Why::noisy;
    } else {
        return std::nullopt;
    }

    // Every whole decibel from far below the room to just under full scale; of those that come
    // within 2 % of the pauses' length of the best, the lowest: the furthest from the speech.
    std::vector<double> values;
    for (int db = -90; db <= -1; ++db) {
        const LevelScore s = score(envelope, silence_level(db), min_samples, lead_samples,
                                   tail_samples, voice, pauses);
        values.push_back(static_cast<double>(s.found) -
                         kSpeechWeight * static_cast<double>(s.removed));
    }
    std::int64_t pause_total = 0;
    for (const SampleSpan& p : pauses)
        pause_total += p.end - p.begin;
    const double good_enough =
        *std::max_element(values.begin(), values.end()) - 0.02 * static_cast<double>(pause_total);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] >= good_enough) {
            choice.level_db = -90.0 + static_cast<double>(i);
            break;
        }
    }
    return choice;
}

std::string detector_level_warning(const DetectorLevelChoice& choice, double fixed_db,
                                   const SpeechLevels& levels) {
    const std::string given = fixed(fixed_db, 0) + " dB";
    const std::string chosen = fixed(choice.level_db, 0) + " dB";
    const std::string voice = "speech at " + fixed(levels.speech_level_db, 0) + " dB, " +
                              fixed(levels.separation_db(), 0) + " dB above the room";
    if (choice.why == DetectorLevelChoice::Why::quiet) {
        return "Warning: " + given + " would remove " + fixed(choice.removed_share * 100.0, 0) +
               "% of the speech in this quiet recording (" + voice + "); detecting silence below " +
               chosen + " instead.";
    }
    return "Warning: " + given + " finds no silence in this noisy recording (the room at " +
           fixed(levels.noise_floor_db, 0) + " dB, " + voice + "); detecting silence below " +
           chosen + " instead.";
}

}  // namespace tarnwick
