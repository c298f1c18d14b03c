#include "engine/analysis/voicing_meter.h"

#include <algorithm>
#include <cmath>

#include "engine/analysis/band_filter.h"

namespace tarnwick {

namespace {

constexpr int kKeptRate = 4000;  // Hz: the voiced band ends at 1 kHz
constexpr double kWindowSeconds = 0.032;
constexpr double kHighestPitch = 400.0;
constexpr double kLowestPitch = 80.0;
constexpr int kRecountFrames = 1000;  // 4 s
// A window quieter than -110 dBFS is digital silence, or what rounding left of it: no pitch.
constexpr double kLeastDb = -110.0;

// Per lag, from `longest` down (`lags` of them), the sum over `count` samples of each times the
// sample that lag before it, into `sums`. Eight lags at a time, their sums in registers over the
// samples (summed in memory, each product cost a load and a store more), then the rest one by
// one.
void lag_products(const double* samples, std::size_t count, int longest, std::size_t lags,
                  double* sums) {
    const double* lagged = samples - longest;
    std::size_t k = 0;
    for (; k + 8 <= lags; k += 8) {
        Lanes lanes[4] = {Lanes::both(0.0), Lanes::both(0.0), Lanes::both(0.0), Lanes::both(0.0)};
        for (std::size_t i = 0; i < count; ++i) {
            const Lanes sample = Lanes::both(samples[i]);
            const double* before = lagged + i + k;
            for (int j = 0; j < 4; ++j)
                lanes[j] = lanes[j] + sample * Lanes::load(before + 2 * j);
        }
        for (int j = 0; j < 4; ++j)
            lanes[j].store(sums + k + 2 * j);
    }
    for (; k < lags; ++k) {
        double sum = 0.0;
        for (std::size_t i = 0; i < count; ++i)
            sum += samples[i] * lagged[i + k];
        sums[k] = sum;
    }
}

}  // namespace

VoicingMeter::VoicingMeter(int sample_rate, int frame_samples) {
    const int rate = sample_rate > 0 ? sample_rate : 16000;
    const int frame = std::max(1, frame_samples);
    step_ = std::max(1, rate / kKeptRate);
    const double kept = static_cast<double>(rate) / step_;
    window_frames_ =
        static_cast<std::size_t>(std::max(1L, std::lround(kWindowSeconds * rate / frame)));
    window_inputs_ = window_frames_ * static_cast<std::uint64_t>(frame);
    shortest_lag_ = std::max(1, static_cast<int>(std::floor(kept / kHighestPitch)));
    longest_lag_ = static_cast<int>(std::ceil(kept / kLowestPitch));
    const double least_rms = 32768.0 * std::pow(10.0, kLeastDb / 20.0);  // of 16-bit samples
    least_square_ = least_rms * least_rms;
    const auto lags = static_cast<std::size_t>(longest_lag_ - shortest_lag_ + 1);
    products_.assign(lags, 0.0);
    frame_products_.assign(lags * window_frames_, 0.0);
    frame_starts_.assign(window_frames_ + 1, 0);
    frame_inputs_.assign(window_frames_ + 1, 0);
}

// A sample's products start once it has the longest lag of samples before it. Each row of
// products runs from the longest lag down, so a sample's products are read forward from memory.
void VoicingMeter::take_frame_products(std::size_t from, std::size_t to) {
    const std::size_t lags = products_.size();
    double* own = frame_products_.data() + (frames_ % window_frames_) * lags;
    double* window = products_.data();
    // The frame that leaves the window held this place.
    for (std::size_t k = 0; k < lags; ++k)
        window[k] -= own[k];
    const std::size_t count = to - from;
    if (count == 0)
        std::fill(own, own + lags, 0.0);  // no kept sample of the frame has its lags behind it
    else
        lag_products(kept_.data() + from, count, longest_lag_, lags, own);
    for (std::size_t k = 0; k < lags; ++k)
        window[k] += own[k];
    if (++frames_since_recount_ >= kRecountFrames) {
        frames_since_recount_ = 0;
        std::fill(products_.begin(), products_.end(), 0.0);
        for (std::size_t f = 0; f < window_frames_; ++f) {
            const double* frame = frame_products_.data() + f * lags;
            for (std::size_t k = 0; k < lags; ++k)
                window[k] += frame[k];
        }
    }
}

void VoicingMeter::drop_old_samples() {
    // The next frame's window starts with the frame after this window's first, or within this
    // window's first when the next frame is the last and shorter.
    if (frames_ < window_frames_)
        return;
    const std::uint64_t next_window =
        frame_starts_[(frames_ - window_frames_) % frame_starts_.size()];
    const auto longest = static_cast<std::uint64_t>(longest_lag_);
    if (next_window < dropped_ + longest)
        return;
    const auto unneeded = static_cast<std::size_t>(next_window - longest - dropped_);
    // Now and then, so that each sample is moved a few times at most.
    if (unneeded < 256 || unneeded < kept_.size() / 2)
        return;
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(unneeded));
    dropped_ += unneeded;
    // The sums of squares start afresh from the samples left, so they stay small.
    squares_.resize(kept_.size() + 1);
    for (std::size_t i = 0; i < kept_.size(); ++i)
        squares_[i + 1] = squares_[i] + kept_[i] * kept_[i];
}

std::uint8_t VoicingMeter::close_frame() {
    const std::size_t ring = frame_starts_.size();
    const std::uint64_t start = frame_starts_[frames_ % ring];
    const std::uint64_t end = dropped_ + kept_.size();
    const auto longest = static_cast<std::uint64_t>(longest_lag_);
    const std::uint64_t from = std::max(start, longest);
    take_frame_products(static_cast<std::size_t>(std::min(from, end) - dropped_),
                        static_cast<std::size_t>(end - dropped_));
    const std::uint64_t inputs = end * static_cast<std::uint64_t>(step_) + phase_;
    frame_starts_[(frames_ + 1) % ring] = end;
    frame_inputs_[(frames_ + 1) % ring] = inputs;
    ++frames_;
    if (frames_ < window_frames_)
        return 0;
    // The window is the kept samples of the last window_frames_ frames' worth of input: those of
    // the frames since its first, and, when this frame is the last and shorter than the others,
    // of the end of the frame before.
    const std::uint64_t first_frame = frame_starts_[(frames_ - window_frames_) % ring];
    const std::uint64_t span = window_inputs_;
    std::uint64_t window_start = 0;
    if (inputs >= span) {
        // Whole frames start the window with its first frame; a division per frame cost 5 % of
        // the envelope's time.
        window_start = inputs - span == frame_inputs_[(frames_ - window_frames_) % ring]
                           ? first_frame
                           : (inputs - span) / static_cast<std::uint64_t>(step_);
    }
    std::uint8_t voicing = 0;
    if (window_start >= longest && end > window_start) {
        const double* products = products_.data();
        std::vector<double> reaching_back;
        if (window_start < first_frame) {
            const std::size_t lags = products_.size();
            reaching_back.resize(lags);
            lag_products(kept_.data() + (window_start - dropped_),
                         static_cast<std::size_t>(first_frame - window_start), longest_lag_, lags,
                         reaching_back.data());
            for (std::size_t k = 0; k < lags; ++k)
                reaching_back[k] += products_[k];
            products = reaching_back.data();
        }
        // Energies of the window and of the window moved back by each lag.
        auto squares = [this](std::uint64_t sample) {
            return squares_[static_cast<std::size_t>(sample - dropped_)];
        };
        const double energy = squares(end) - squares(window_start);
        const double least_energy = static_cast<double>(end - window_start) * least_square_;
        if (energy > least_energy) {
            // The highest squared correlation of a positive product, as a fraction, compared
            // without dividing.
            double best_square = 0.0;
            double best_lagged = 1.0;
            for (std::size_t k = 0; k < products_.size(); ++k) {
                const double product = products[k];
                if (product <= 0.0)
                    continue;
                const std::uint64_t lag = longest - k;
                const double lagged = squares(end - lag) - squares(window_start - lag);
                if (lagged <= least_energy)
                    continue;
                if (product * product * best_lagged > best_square * lagged) {
                    best_square = product * product;
                    best_lagged = lagged;
                }
            }
            const double best = best_square / (best_lagged * energy);
            voicing = static_cast<std::uint8_t>(
                std::lround(std::clamp(std::sqrt(best), 0.0, 1.0) * 255.0));
        }
    }
    drop_old_samples();
    return voicing;
}

}  // namespace tarnwick
