#include "engine/analysis/voicing_meter.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

constexpr int kKeptRate = 4000;  // Hz: the voiced band ends at 1 kHz
constexpr double kWindowSeconds = 0.032;
constexpr double kHighestPitch = 400.0;
constexpr double kLowestPitch = 80.0;
constexpr int kRecountFrames = 1000;  // 4 s
// A window quieter than -110 dBFS is digital silence, or what rounding left of it: no pitch.
constexpr double kLeastDb = -110.0;

}  // namespace

VoicingMeter::VoicingMeter(int sample_rate) {
    const int rate = sample_rate > 0 ? sample_rate : 16000;
    step_ = std::max(1, rate / kKeptRate);
    const double kept = static_cast<double>(rate) / step_;
    window_ = static_cast<int>(std::lround(kWindowSeconds * kept));
    shortest_lag_ = std::max(1, static_cast<int>(std::floor(kept / kHighestPitch)));
    longest_lag_ = static_cast<int>(std::ceil(kept / kLowestPitch));
    const double least_rms = 32768.0 * std::pow(10.0, kLeastDb / 20.0);  // of 16-bit samples
    least_energy_ = window_ * least_rms * least_rms;
    products_.assign(static_cast<std::size_t>(longest_lag_ - shortest_lag_ + 1), 0.0);
    kept_.reserve(static_cast<std::size_t>(4 * (window_ + longest_lag_)));
}

// Adds to the products the kept samples [from, to) entering the window, and takes away those
// leaving it. A sample enters once it has the longest lag of samples before it. products_ runs
// from the longest lag down, so each sample's products are read forward from memory.
void VoicingMeter::slide(std::size_t from, std::size_t to) {
    const std::size_t lags = products_.size();
    const auto window = static_cast<std::size_t>(window_);
    const auto longest = static_cast<std::size_t>(longest_lag_);
    double* products = products_.data();
    for (std::size_t p = from; p < to; ++p) {
        const double entering = kept_[p];
        const double* in = kept_.data() + (p - longest);
        if (p >= window + longest) {
            const double leaving = kept_[p - window];
            const double* out = in - window;
            for (std::size_t k = 0; k < lags; ++k)
                products[k] += entering * in[k] - leaving * out[k];
        } else {
            for (std::size_t k = 0; k < lags; ++k)
                products[k] += entering * in[k];
        }
    }
}

// The products of the window as it stands, from its samples alone.
void VoicingMeter::recount() {
    const std::size_t end = kept_.size();
    const double* now = kept_.data() + (end - static_cast<std::size_t>(window_));
    for (std::size_t k = 0; k < products_.size(); ++k) {
        const double* then = now - (longest_lag_ - static_cast<int>(k));
        double product = 0.0;
        for (int i = 0; i < window_; ++i)
            product += now[i] * then[i];
        products_[k] = product;
    }
}

std::uint8_t VoicingMeter::close_frame() {
    const auto held = static_cast<std::size_t>(window_ + longest_lag_);
    const std::size_t first = static_cast<std::size_t>(longest_lag_);
    // The products start with the first sample that has the longest lag behind it.
    slide(std::max(counted_, first), kept_.size());
    counted_ = kept_.size();
    if (kept_.size() < held)
        return 0;  // the first 45 ms
    // Only the window and the lags before it are needed again.
    if (kept_.size() > 3 * held) {
        kept_.erase(kept_.begin(), kept_.end() - static_cast<std::ptrdiff_t>(held));
        counted_ = kept_.size();
    }
    if (++frames_since_recount_ >= kRecountFrames) {
        frames_since_recount_ = 0;
        recount();
    }

    // Energies of the window and of the window moved back by each lag, from running sums of
    // squares over the samples held.
    const std::size_t end = kept_.size();
    const std::size_t begin = end - held;
    squares_.resize(held + 1);
    squares_[0] = 0.0;
    for (std::size_t i = 0; i < held; ++i)
        squares_[i + 1] = squares_[i] + kept_[begin + i] * kept_[begin + i];
    const auto window = static_cast<std::size_t>(window_);
    const double energy = squares_[held] - squares_[held - window];
    if (energy <= least_energy_)
        return 0;
    double best = 0.0;  // the highest squared correlation, of a positive product
    for (std::size_t k = 0; k < products_.size(); ++k) {
        const double product = products_[k];
        if (product <= 0.0)
            continue;
        const std::size_t lag = static_cast<std::size_t>(longest_lag_) - k;
        const double lagged = squares_[held - lag] - squares_[held - lag - window];
        if (lagged <= least_energy_)
            continue;
        best = std::max(best, product * product / (energy * lagged));
    }
    return static_cast<std::uint8_t>(std::lround(std::clamp(std::sqrt(best), 0.0, 1.0) * 255.0));
}

}  // namespace tarnwick
