#include "engine/analysis/sound_envelope.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tarnwick {

namespace {

constexpr double kBandCorner = 200.0;  // Hz: below it lie hum, rumble and most of a fan

}  // namespace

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
           voice_level_.capacity() + hiss_level_.capacity() + voicing_.capacity() +
           low_level_.capacity();
}

namespace {

constexpr double kLeadInSeconds = 0.5;

std::size_t lead_in_frames(int sample_rate, const HumCanceller& hum_canceller) {
    const std::size_t cycle = hum_canceller.cycle_frames();
    if (cycle == 0)
        return 0;
    const double cycle_seconds = static_cast<double>(cycle) * SoundEnvelope::kFrame / sample_rate;
    return cycle * static_cast<std::size_t>(std::ceil(kLeadInSeconds / cycle_seconds));
}

}  // namespace

SoundEnvelopeBuilder::SoundEnvelopeBuilder(int sample_rate)
    : band_filter_(sample_rate, kBandCorner),
      split_filter_(sample_rate),
      hum_canceller_(sample_rate, SoundEnvelope::kFrame),
      voicing_meter_(sample_rate, SoundEnvelope::kFrame),
      lead_in_frames_(lead_in_frames(sample_rate, hum_canceller_)) {
    envelope_.sample_rate_ = sample_rate;
}

void SoundEnvelopeBuilder::add_bytes(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t size = bytes.size();
    if (have_odd_byte_ && size > 0) {
        const unsigned char pair[2] = {odd_byte_, data[0]};
        add_samples(pair, 1);
        have_odd_byte_ = false;
        ++data;
        --size;
    }
    // A frame never straddles a block (a block is four frames), so each run up to the end of
    // the current frame ends within the current block.
    while (size >= 2) {
        const int count =
            static_cast<int>(std::min<std::size_t>(SoundEnvelope::kFrame - band_filled_, size / 2));
        add_samples(data, count);
        data += 2 * count;
        size -= 2 * static_cast<std::size_t>(count);
    }
    if (size > 0) {
        odd_byte_ = data[0];
        have_odd_byte_ = true;
    }
}

void SoundEnvelopeBuilder::add_samples(const unsigned char* data, int count) {
    std::uint64_t square_sum = 0;
    std::uint16_t peak = peak_;
    double* frame = frame_.data() + band_filled_;
    std::uint16_t* block = current_.data() + filled_;
    for (int i = 0; i < count; ++i) {
        const auto sample = static_cast<std::int16_t>(
            static_cast<std::uint16_t>(data[2 * i] | data[2 * i + 1] << 8));
        const auto magnitude =
            static_cast<std::uint16_t>(sample < 0 ? -static_cast<int>(sample) : sample);
        frame[i] = sample;
        block[i] = magnitude;
        square_sum += static_cast<std::uint64_t>(magnitude) * magnitude;
        peak = std::max(peak, magnitude);
    }
    square_sum_ += square_sum;
    peak_ = peak;
    band_filled_ += count;
    filled_ += count;
    if (band_filled_ == SoundEnvelope::kFrame)
        close_frame();
    if (filled_ == SoundEnvelope::kBlock)
        close_block();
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
// -120 dBFS, rounded to the nearest: found among the mean squares where one half decibel turns
// into the next (a logarithm per level was a good part of the analysis's own work).
std::uint8_t half_db_level(double square_sum, int count) {
    static const std::array<double, 255> step_up = [] {
        // Level k from 10^((k - 0.5) / 20 - 12) of full scale squared up.
        std::array<double, 255> table{};
        for (int k = 1; k <= 255; ++k)
            table[k - 1] = std::pow(10.0, (k - 0.5) / 20.0 - 12.0);
        return table;
    }();
    constexpr double kFullScaleSquare = 32768.0 * 32768.0;
    const double mean_square = square_sum / count / kFullScaleSquare;
    return static_cast<std::uint8_t>(std::upper_bound(step_up.begin(), step_up.end(), mean_square) -
                                     step_up.begin());
}

}  // namespace

void SoundEnvelopeBuilder::close_frame() {
    // The filters run on copies the compiler keeps in registers. First the high-pass, whose
    // samples stay in the frame for the hum canceller (which needs the frame's level to tell
    // whether what it learned still sounds), then the voiced and hiss filters side by side. Each
    // filter waits on its own last output, sample after sample, so the high-pass of this frame
    // runs in the same loop as the voiced and hiss filters of the frame before it: the two wait
    // at the same time.
    const int n = band_filled_;
    const Lanes sums = pending_count_ > 0 ? filter_beside_pending(n) : filter_frame(n);
    const double heard_sum = sums.first();
    band_filter_.settle();
    band_filled_ = 0;
    // The low band needs no hum taken out (the detector reads it only where it is steady), so
    // its level is taken at once.
    envelope_.low_level_.push_back(half_db_level(sums.second(), n));
    if (lead_in_sums_.size() < lead_in_frames_) {
        hum_canceller_.close_frame(frame_.data(), n, heard_sum);
        lead_in_.insert(lead_in_.end(), frame_.begin(), frame_.begin() + n);
        lead_in_sums_.push_back(heard_sum);
        if (lead_in_sums_.size() == lead_in_frames_)
            take_lead_in_levels();
        return;
    }
    std::copy(frame_.begin(), frame_.begin() + n, pending_.begin());
    pending_count_ = n;
    pending_sum_ = heard_sum;
}

Lanes SoundEnvelopeBuilder::filter_frame(int count) {
    BandFilter band_filter = band_filter_;
    Lanes sums = Lanes::both(0.0);
    for (int i = 0; i < count; ++i) {
        const Lanes heard = band_filter.process(frame_[i]);
        frame_[i] = heard.first();
        sums = sums + heard * heard;
    }
    band_filter_ = band_filter;
    return sums;
}

Lanes SoundEnvelopeBuilder::filter_beside_pending(int count) {
    BandFilter band_filter = band_filter_;
    SplitFilter split_filter = split_filter_;
    // The canceller has learned from every frame before the waiting one, as when it was closed.
    const double* hum = hum_canceller_.frame_template(pending_sum_);
    Lanes heard_sums = Lanes::both(0.0);
    double band_sum = 0.0;
    Lanes split_sum = Lanes::both(0.0);
    const int waiting = pending_count_;
    const int both = std::min(count, waiting);
    for (int i = 0; i < both; ++i) {
        const Lanes heard = band_filter.process(frame_[i]);
        frame_[i] = heard.first();
        heard_sums = heard_sums + heard * heard;
        const double band = pending_[i] - hum[i];
        band_sum += band * band;
        const Lanes split = split_filter.process(band);
        split_sum = split_sum + split * split;
        voicing_meter_.add(split.first());
    }
    for (int i = both; i < count; ++i) {
        const Lanes heard = band_filter.process(frame_[i]);
        frame_[i] = heard.first();
        heard_sums = heard_sums + heard * heard;
    }
    // The rest of the waiting frame, when the frame being filled is the last and shorter.
    split_samples(pending_.data() + both, hum + both, waiting - both, split_filter, band_sum,
                  split_sum);
    band_filter_ = band_filter;
    split_filter_ = split_filter;
    split_filter_.settle();
    push_levels(band_sum, split_sum, waiting);
    hum_canceller_.close_frame(pending_.data(), waiting, pending_sum_);
    pending_count_ = 0;
    return heard_sums;
}

void SoundEnvelopeBuilder::take_pending_levels() {
    if (pending_count_ == 0)
        return;
    take_levels(pending_.data(), pending_count_, hum_canceller_.frame_template(pending_sum_));
    hum_canceller_.close_frame(pending_.data(), pending_count_, pending_sum_);
    pending_count_ = 0;
}

void SoundEnvelopeBuilder::split_samples(const double* heard, const double* hum, int count,
                                         SplitFilter& split_filter, double& band_sum,
                                         Lanes& split_sum) {
    for (int i = 0; i < count; ++i) {
        const double band = heard[i] - hum[i];
        band_sum += band * band;
        const Lanes split = split_filter.process(band);
        split_sum = split_sum + split * split;
        voicing_meter_.add(split.first());
    }
}

void SoundEnvelopeBuilder::take_levels(const double* heard, int count, const double* hum) {
    SplitFilter split_filter = split_filter_;
    double band_sum = 0.0;
    Lanes split_sum = Lanes::both(0.0);
    split_samples(heard, hum, count, split_filter, band_sum, split_sum);
    split_filter_ = split_filter;
    split_filter_.settle();
    push_levels(band_sum, split_sum, count);
}

void SoundEnvelopeBuilder::push_levels(double band_sum, Lanes split_sum, int count) {
    envelope_.band_level_.push_back(half_db_level(band_sum, count));
    envelope_.voice_level_.push_back(half_db_level(split_sum.first(), count));
    envelope_.hiss_level_.push_back(half_db_level(split_sum.second(), count));
    envelope_.voicing_.push_back(voicing_meter_.close_frame());
}

void SoundEnvelopeBuilder::take_lead_in_levels() {
    // Every frame held is whole but perhaps the last (a sound shorter than the lead-in).
    const std::size_t cycle = hum_canceller_.cycle_frames();
    for (std::size_t k = 0; k < lead_in_sums_.size(); ++k) {
        const std::size_t first = k * SoundEnvelope::kFrame;
        const int count =
            static_cast<int>(std::min<std::size_t>(SoundEnvelope::kFrame, lead_in_.size() - first));
        take_levels(lead_in_.data() + first, count,
                    hum_canceller_.template_at(k % cycle, lead_in_sums_[k]));
    }
    // The sums stay: their count says the lead-in is over. The samples are let go.
    lead_in_ = std::vector<double>();
}

SoundEnvelope SoundEnvelopeBuilder::finish() {
    if (band_filled_ > 0)
        close_frame();
    take_pending_levels();
    if (lead_in_sums_.size() < lead_in_frames_ && !lead_in_sums_.empty())
        take_lead_in_levels();
    if (filled_ > 0)
        close_block();
    // The last block is followed by no silent block: it needs no trailing records.
    if (!envelope_.peak_.empty())
        envelope_.record_begin_.push_back(
            static_cast<std::uint32_t>(envelope_.record_level_.size()));
    // The levels grew by doubling: let the spare half go before the envelope is kept.
    for (std::vector<std::uint8_t>* levels :
         {&envelope_.band_level_, &envelope_.voice_level_, &envelope_.hiss_level_,
          &envelope_.voicing_, &envelope_.low_level_})
        levels->shrink_to_fit();
    SoundEnvelope done = std::move(envelope_);
    envelope_ = SoundEnvelope();
    envelope_.sample_rate_ = done.sample_rate_;
    previous_size_ = 0;
    have_odd_byte_ = false;
    band_filter_ = BandFilter(done.sample_rate_, kBandCorner);
    split_filter_ = SplitFilter(done.sample_rate_);
    hum_canceller_ = HumCanceller(done.sample_rate_, SoundEnvelope::kFrame);
    voicing_meter_ = VoicingMeter(done.sample_rate_, SoundEnvelope::kFrame);
    lead_in_ = std::vector<double>();
    lead_in_sums_.clear();
    pending_count_ = 0;
    return done;
}

}  // namespace tarnwick
