#include "engine/analysis/sound_envelope.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

std::vector<SampleSpan> SoundEnvelope::silent_runs(int level, std::int64_t min_samples) const {
    std::vector<SampleSpan> runs;
    min_samples = std::max(min_samples, shortest_silence());
    const std::size_t blocks = peak_.size();
    std::size_t b = 0;
    while (b < blocks) {
        if (peak_[b] >= level) {
            ++b;
            continue;
        }
        const std::size_t first_silent = b;
        while (b < blocks && peak_[b] < level)
            ++b;
        const std::int64_t begin = first_silent == 0
                                       ? 0
                                       : static_cast<std::int64_t>(first_silent - 1) * kBlock +
                                             last_loud_offset(first_silent - 1, level) + 1;
        const std::int64_t end =
            b == blocks ? sample_count_
                        : static_cast<std::int64_t>(b) * kBlock + first_loud_offset(b, level);
        if (end - begin >= min_samples)
            runs.push_back({begin, end});
    }
    return runs;
}

int SoundEnvelope::first_loud_offset(std::size_t block, int level) const {
    const std::uint32_t begin = record_begin_[block];
    const std::uint32_t end = begin + leading_count_[block];
    for (std::uint32_t i = begin; i < end; ++i) {
        if (record_level_[i] >= level)
            return record_offset_[i];
    }
    return 0;  // not reached: the block's peak reaches the level and the block before it does not
}

int SoundEnvelope::last_loud_offset(std::size_t block, int level) const {
    const std::uint32_t begin = record_begin_[block] + leading_count_[block];
    const std::uint32_t end = record_begin_[block + 1];
    for (std::uint32_t i = begin; i < end; ++i) {
        if (record_level_[i] >= level)
            return record_offset_[i];
    }
    return kBlock - 1;  // not reached, as above
}

std::size_t SoundEnvelope::memory_bytes() const {
    return sizeof(*this) + peak_.capacity() * sizeof(std::uint16_t) +
           rms_.capacity() * sizeof(std::uint16_t) +
           record_begin_.capacity() * sizeof(std::uint32_t) +
           leading_count_.capacity() * sizeof(std::uint16_t) +
           record_offset_.capacity() * sizeof(std::uint8_t) +
           record_level_.capacity() * sizeof(std::uint16_t) + band_level_.capacity() +
           voice_level_.capacity() + hiss_level_.capacity();
}

SoundEnvelopeBuilder::SoundEnvelopeBuilder(int sample_rate)
    : band_filter_(sample_rate, BandFilter::Kind::high_pass_200),
      voice_filter_(sample_rate, BandFilter::Kind::low_pass_1000),
      hiss_filter_(sample_rate, BandFilter::Kind::high_pass_2000) {
    envelope_.sample_rate_ = sample_rate;
}

void SoundEnvelopeBuilder::add_bytes(std::string_view bytes) {
    std::size_t i = 0;
    auto take = [&](unsigned char low, unsigned char high) {
        const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8));
        const auto magnitude =
            static_cast<std::uint16_t>(sample < 0 ? -static_cast<int>(sample) : sample);
        const double band = band_filter_.process(sample);
        band_square_sum_ += band * band;
        const double voice = voice_filter_.process(band);
        voice_square_sum_ += voice * voice;
        const double hiss = hiss_filter_.process(band);
        hiss_square_sum_ += hiss * hiss;
        if (++band_filled_ == SoundEnvelope::kFrame)
            close_frame();
        current_[filled_++] = magnitude;
        square_sum_ += static_cast<std::uint64_t>(magnitude) * magnitude;
        peak_ = std::max(peak_, magnitude);
        if (filled_ == SoundEnvelope::kBlock)
            close_block();
    };
    if (have_odd_byte_ && !bytes.empty()) {
        take(odd_byte_, static_cast<unsigned char>(bytes[0]));
        have_odd_byte_ = false;
        i = 1;
    }
    for (; i + 1 < bytes.size(); i += 2)
        take(static_cast<unsigned char>(bytes[i]), static_cast<unsigned char>(bytes[i + 1]));
    if (i < bytes.size()) {
        odd_byte_ = static_cast<unsigned char>(bytes[i]);
        have_odd_byte_ = true;
    }
}

void SoundEnvelopeBuilder::close_block() {
    SoundEnvelope& e = envelope_;
    const bool first_block = e.peak_.empty();
    if (!first_block) {
        // The previous block's trailing records, now that the peak after it is known.
        int loudest = peak_;
        for (int i = previous_size_ - 1; i >= 0; --i) {
            if (previous_[i] > loudest) {
                loudest = previous_[i];
                e.record_offset_.push_back(static_cast<std::uint8_t>(i));
                e.record_level_.push_back(previous_[i]);
            }
        }
        e.record_begin_.push_back(static_cast<std::uint32_t>(e.record_level_.size()));
    }
    // This block's leading records. The first block has no silent block before it, so none.
    std::uint16_t leading = 0;
    if (!first_block) {
        int loudest = e.peak_.back();
        for (int i = 0; i < filled_; ++i) {
            if (current_[i] > loudest) {
                loudest = current_[i];
                e.record_offset_.push_back(static_cast<std::uint8_t>(i));
                e.record_level_.push_back(current_[i]);
                ++leading;
            }
        }
    }
    e.leading_count_.push_back(leading);
    e.peak_.push_back(peak_);
    e.rms_.push_back(static_cast<std::uint16_t>(
        std::lround(std::sqrt(static_cast<double>(square_sum_) / filled_))));
    e.sample_count_ += filled_;

    std::swap(previous_, current_);
    previous_size_ = filled_;
    filled_ = 0;
    square_sum_ = 0;
    peak_ = 0;
}

namespace {

// A sum of squares over `count` samples against full scale (32768), in half decibels above
// -120 dBFS.
std::uint8_t half_db_level(double square_sum, int count) {
    constexpr double kFullScaleSquare = 32768.0 * 32768.0;
    const double mean_square = square_sum / count / kFullScaleSquare;
    const double half_db = mean_square > 0.0 ? 2.0 * (10.0 * std::log10(mean_square) + 120.0) : 0.0;
    return static_cast<std::uint8_t>(std::clamp(std::lround(half_db), 0L, 255L));
}

}  // namespace

void SoundEnvelopeBuilder::close_frame() {
    envelope_.band_level_.push_back(half_db_level(band_square_sum_, band_filled_));
    envelope_.voice_level_.push_back(half_db_level(voice_square_sum_, band_filled_));
    envelope_.hiss_level_.push_back(half_db_level(hiss_square_sum_, band_filled_));
    band_square_sum_ = 0.0;
    voice_square_sum_ = 0.0;
    hiss_square_sum_ = 0.0;
    band_filled_ = 0;
    band_filter_.settle();
    voice_filter_.settle();
    hiss_filter_.settle();
}

SoundEnvelope SoundEnvelopeBuilder::finish() {
    if (band_filled_ > 0)
        close_frame();
    if (filled_ > 0)
        close_block();
    // The last block is followed by no silent block: it needs no trailing records.
    if (!envelope_.peak_.empty())
        envelope_.record_begin_.push_back(
            static_cast<std::uint32_t>(envelope_.record_level_.size()));
    SoundEnvelope done = std::move(envelope_);
    envelope_ = SoundEnvelope();
    envelope_.sample_rate_ = done.sample_rate_;
    previous_size_ = 0;
    have_odd_byte_ = false;
    band_filter_ = BandFilter(done.sample_rate_, BandFilter::Kind::high_pass_200);
    voice_filter_ = BandFilter(done.sample_rate_, BandFilter::Kind::low_pass_1000);
    hiss_filter_ = BandFilter(done.sample_rate_, BandFilter::Kind::high_pass_2000);
    return done;
}

namespace {

// A second-order Butterworth section at `corner` Hz for `rate` samples per second (the bilinear
// transform with a prewarped corner).
void butterworth(bool high, double corner, double rate, double& b0, double& b1, double& b2,
                 double& a1, double& a2) {
    const double w = 2.0 * 3.14159265358979323846 * corner / rate;
    const double alpha = std::sin(w) / (2.0 * std::sqrt(0.5));
    const double cosw = std::cos(w);
    const double a0 = 1.0 + alpha;
    b0 = (high ? 1.0 + cosw : 1.0 - cosw) / 2.0 / a0;
    b1 = (high ? -(1.0 + cosw) : 1.0 - cosw) / a0;
    b2 = b0;
    a1 = -2.0 * cosw / a0;
    a2 = (1.0 - alpha) / a0;
}

}  // namespace

BandFilter::BandFilter(int sample_rate, Kind kind) {
    const bool high = kind != Kind::low_pass_1000;
    const double corner = kind == Kind::high_pass_200   ? 200.0
                          : kind == Kind::low_pass_1000 ? 1000.0
                                                        : 2000.0;
    for (Section& s : sections_)
        butterworth(high, corner, sample_rate > 0 ? sample_rate : 16000, s.b0, s.b1, s.b2, s.a1,
                    s.a2);
}

double BandFilter::process(double sample) {
    double x = sample;
    for (Section& s : sections_) {
        // Transposed direct form II.
        const double y = s.b0 * x + s.z1;
        s.z1 = s.b1 * x - s.a1 * y + s.z2;
        s.z2 = s.b2 * x - s.a2 * y;
        x = y;
    }
    return x;
}

void BandFilter::settle() {
    for (Section& s : sections_) {
        if (std::fabs(s.z1) < 1e-9 && std::fabs(s.z2) < 1e-9)
            s.z1 = s.z2 = 0.0;
    }
}

}  // namespace tarnwick
