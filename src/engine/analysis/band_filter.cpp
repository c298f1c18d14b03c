/*
 * Designs second-order sections with one shared formula and packs them two to a lane pair, so that
 * one pass over a sample advances two fourth-order filters. The constructors fill the coefficients
 * that the inherited process reads; settle clears the state process leaves behind.
 */
#include "engine/analysis/band_filter.h"

#include <cmath>

namespace tarnwick {

namespace {

struct Coefficients {
    double b0, b1, a1, a2;  // b2 = b0
};

// A second-order Butterworth section at `corner` Hz for `rate` samples per second (the bilinear
// transform with a prewarped corner).
// The third feed-forward coefficient equals the first (b2 = b0), so it is not kept.
Coefficients butterworth(bool high, double corner, int sample_rate) {
    // A rate of zero or below is treated as 16000, which keeps the division defined.
    const double rate = sample_rate > 0 ? sample_rate : 16000;
    const double w = 2.0 * 3.14159265358979323846 * corner / rate;
    const double alpha = std::sin(w) / (2.0 * std::sqrt(0.5));
    const double cosw = std::cos(w);
    const double a0 = 1.0 + alpha;
    // For a 4000 Hz corner at 16000, cosw is 0 and a0 about 1.707: b0 is 0.293, b1 is 0.586
    // (low-pass) or -0.586 (high-pass), a1 is 0.
    return {(high ? 1.0 + cosw : 1.0 - cosw) / 2.0 / a0, (high ? -(1.0 + cosw) : 1.0 - cosw) / a0,
            -2.0 * cosw / a0, (1.0 - alpha) / a0};
}

bool negligible(double z) {
    return std::fabs(z) < 1e-9;
}

constexpr double kLowBandFrom = 100.0;  // Hz
constexpr double kLowBandTo = 200.0;    // Hz

}  // namespace

BandFilter::BandFilter(int sample_rate, double high_pass_corner) {
    const Coefficients band = butterworth(true, high_pass_corner, sample_rate);
    const Coefficients low[2] = {butterworth(true, kLowBandFrom, sample_rate),
                                 butterworth(false, kLowBandTo, sample_rate)};
    for (int k = 0; k < 2; ++k) {
        Section& s = sections_[k];
        s.b0 = Lanes::of(band.b0, low[k].b0);
        s.b1 = Lanes::of(band.b1, low[k].b1);
        s.a1 = Lanes::of(band.a1, low[k].a1);
        s.a2 = Lanes::of(band.a2, low[k].a2);
        s.z1 = s.z2 = Lanes::both(0.0);
    }
}

namespace {

template <class Sections>
void settle_lanes(Sections& sections) {
    for (auto& s : sections) {
        // The lanes are cleared together, so one that still sounds keeps the other's state too.
        if (negligible(s.z1.first()) && negligible(s.z1.second()) && negligible(s.z2.first()) &&
            negligible(s.z2.second()))
            s.z1 = s.z2 = Lanes::both(0.0);
    }
}

}  // namespace

void BandFilter::settle() {
    settle_lanes(sections_);
}

SplitFilter::SplitFilter(int sample_rate) {
    const Coefficients voice = butterworth(false, 1000.0, sample_rate);
    const Coefficients hiss = butterworth(true, 2000.0, sample_rate);
    // Both sections get the same coefficients, so each filter is down 3 dB twice at its corner, 6
    // dB in all. The state is already zero from the base's initialiser.
    for (Section& s : sections_) {
        s.b0 = Lanes::of(voice.b0, hiss.b0);
        s.b1 = Lanes::of(voice.b1, hiss.b1);
        s.a1 = Lanes::of(voice.a1, hiss.a1);
        s.a2 = Lanes::of(voice.a2, hiss.a2);
    }
}

void SplitFilter::settle() {
    settle_lanes(sections_);
}

}  // namespace tarnwick
