#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/analysis/band_filter.h"
#include "engine/analysis/hum_canceller.h"
#include "engine/analysis/voicing_meter.h"

namespace tarnwick {

// A stretch of samples [begin, end), counted from the first sample of the sound.
struct SampleSpan {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    bool operator==(const SampleSpan&) const = default;
};

// The loudness of a mono 16-bit sound, kept small enough for hours of input, from which the
// silences for any noise level and any minimum length of at least shortest_silence() samples come
// out exactly as ffmpeg's silencedetect finds them in the same samples.
//
// The sound is cut into blocks of kBlock samples; each block keeps its peak (largest |sample|)
// and its RMS. A silence long enough to count always covers a whole block, so it is found as a run
// of blocks whose peaks are below the level, and its ends lie in the two loud blocks around that
// run: after the last sample in the block before it that reaches the level, and at the first such
// sample in the block after it. To place them to the sample without the samples, each block keeps
// its leading records (samples louder than every sample before them in the block and than the
// previous block's peak: the only candidates for the first loud sample after a silent block) and
// its trailing records (louder than every sample after them in the block and than the next
// block's peak). Speech gives a few hundred records per second of sound, silence almost none.
//
// Beside these, for the automatic level (speech_detector.h), it keeps every 4 ms the level of the
// sound with the hum and rumble taken out: a fourth-order high-pass at 200 Hz (-48 dB at 50 Hz,
// -24 dB at 100 Hz), where a voice still has its harmonics and its consonants, and with what
// is left of mains hum above it (the harmonics at 150 to 300 Hz) subtracted (hum_canceller.h);
// and the level of the low band under it, 100 to 200 Hz, as it is. These levels change nothing of
// what the fixed threshold reads.
class SoundEnvelope {
public:
    static constexpr int kBlock = 256;
    static constexpr int kFrame = 64;  // samples per band level: 4 ms at 16 kHz

    int sample_rate() const { return sample_rate_; }
    std::int64_t sample_count() const { return sample_count_; }
    std::size_t block_count() const { return peak_.size(); }
    double duration() const {
        return sample_rate_ > 0 ? static_cast<double>(sample_count_) / sample_rate_ : 0.0;
    }

    // Largest |sample| of a block (0..32768) and its root mean square (0..32768, rounded).
    std::uint16_t peak(std::size_t block) const { return peak_[block]; }
    std::uint16_t rms(std::size_t block) const { return rms_[block]; }

    // The band-limited level of each frame of kFrame samples (the last one may be shorter), in
    // half decibels above -120 dBFS (0 for -120 dBFS or less, 240 for a full-scale square wave).
    const std::vector<std::uint8_t>& band_levels() const { return band_level_; }
    // The same for the voiced band alone, 200 Hz to 1 kHz (a further fourth-order low-pass), where
    // vowels carry most of their sound and breaths, hiss and key clicks little of theirs.
    const std::vector<std::uint8_t>& voice_levels() const { return voice_level_; }
    // And the hiss band, above 2 kHz (a fourth-order high-pass), where the soft ends of words
    // (an "s", a "t", a fading "f") are heard over a room whose noise lies lower.
    const std::vector<std::uint8_t>& hiss_levels() const { return hiss_level_; }
    // And the low band under the band, 100 to 200 Hz (second-order skirts), where a deep voice's
    // fading syllables may still sound when nothing is left above 200 Hz. Hum and rumble lie
    // there too: the detector reads it only where it stays steady under the room.
    const std::vector<std::uint8_t>& low_levels() const { return low_level_; }
    // How strongly the voiced band repeats at a voice's pitch over the 32 ms that end with each
    // frame, from 0 to 255 (voicing_meter.h).
    const std::vector<std::uint8_t>& voicing() const { return voicing_; }
    static double band_level_db(std::uint8_t level) { return level * 0.5 - 120.0; }

    // The shortest silence, in samples, that is found exactly: shorter ones need not cover a block.
    static constexpr std::int64_t shortest_silence() { return 2 * kBlock - 1; }

    // The maximal runs of samples whose magnitude is below `level` (x is silent when
    // -level < x < level) that last at least `min_samples` samples, in order. `min_samples`
    // below shortest_silence() counts as shortest_silence().
    std::vector<SampleSpan> silent_runs(int level, std::int64_t min_samples) const;

    // Bytes held, for the memory figures of the benchmark.
    std::size_t memory_bytes() const;

private:
    friend class SoundEnvelopeBuilder;

    // The first sample of `block` reaching `level`, as an offset in the block; the block must
    // follow a silent block. The last such sample, for a block that precedes a silent block.
    int first_loud_offset(std::size_t block, int level) const;
    int last_loud_offset(std::size_t block, int level) const;

    int sample_rate_ = 0;
    std::int64_t sample_count_ = 0;
    std::vector<std::uint16_t> peak_;
    std::vector<std::uint16_t> rms_;
    // Block b's records are [record_begin_[b], record_begin_[b + 1]): first its leading records
    // (leading_count_[b] of them, in sample order), then its trailing records (from its end).
    std::vector<std::uint32_t> record_begin_{0};
    std::vector<std::uint16_t> leading_count_;
    std::vector<std::uint8_t> record_offset_;
    std::vector<std::uint16_t> record_level_;
    std::vector<std::uint8_t> band_level_;
    std::vector<std::uint8_t> voice_level_;
    std::vector<std::uint8_t> hiss_level_;
    std::vector<std::uint8_t> voicing_;
    std::vector<std::uint8_t> low_level_;
};

// Reduces a stream of mono 16-bit little-endian samples to a SoundEnvelope as it arrives, in
// pieces of any length (a sample may be split between two pieces). Holds two blocks of samples,
// the frame whose levels wait for the next one to close, and the first half second until it has
// passed.
class SoundEnvelopeBuilder {
public:
    explicit SoundEnvelopeBuilder(int sample_rate);

    void add_bytes(std::string_view bytes);
    std::int64_t samples_seen() const { return envelope_.sample_count_ + filled_; }
    // Closes the last block (a byte left over from an odd stream is dropped) and hands over the
    // envelope; the builder is empty afterwards.
    SoundEnvelope finish();

private:
    // Takes `count` samples (two bytes each) that end within the current frame.
    void add_samples(const unsigned char* data, int count);
    void close_block();
    void close_frame();
    // The high-pass over the frame being filled, `count` samples, in place: its sum of squares
    // (first lane), and the low band's (second lane).
    Lanes filter_frame(int count);
    // The same, with the voiced and hiss filters over the frame waiting for them in the same
    // loop, and the waiting frame's levels.
    Lanes filter_beside_pending(int count);
    // The waiting frame's levels alone, at the end of the sound.
    void take_pending_levels();
    // `count` high-passed samples, `hum` taken out, through the voiced and hiss filters, into the
    // sums of squares of the band and of the two filters' outputs, and into the voicing meter.
    void split_samples(const double* heard, const double* hum, int count, SplitFilter& split_filter,
                       double& band_sum, Lanes& split_sum);
    // The voiced and hiss filters over a frame of high-passed samples, `hum` taken out, and the
    // frame's three levels.
    void take_levels(const double* heard, int count, const double* hum);
    void push_levels(double band_sum, Lanes split_sum, int count);
    // Takes the levels of the frames held back at the start, now that the hum canceller has
    // learned from them.
    void take_lead_in_levels();

    SoundEnvelope envelope_;
    BandFilter band_filter_;
    SplitFilter split_filter_;
    HumCanceller hum_canceller_;
    VoicingMeter voicing_meter_;
    // The first half second (whole cycles of the hum canceller), high-passed, and each frame's
    // sum of squares: the canceller learns from it before its levels are taken, or the start of
    // a humming recording would keep its hum and count as sound.
    std::size_t lead_in_frames_ = 0;
    std::vector<double> lead_in_;
    std::vector<double> lead_in_sums_;
    // The samples of the frame being filled; filtered when it closes.
    std::array<double, SoundEnvelope::kFrame> frame_{};
    int band_filled_ = 0;
    // The last frame high-passed, waiting for the voiced and hiss filters, and its sum of squares.
    std::array<double, SoundEnvelope::kFrame> pending_{};
    int pending_count_ = 0;
    double pending_sum_ = 0.0;
    std::array<std::uint16_t, SoundEnvelope::kBlock> current_{};
    std::array<std::uint16_t, SoundEnvelope::kBlock> previous_{};
    int filled_ = 0;
    int previous_size_ = 0;  // 0 before the first block closes
    std::uint64_t square_sum_ = 0;
    std::uint16_t peak_ = 0;
    bool have_odd_byte_ = false;
    unsigned char odd_byte_ = 0;
};

}  // namespace tarnwick
