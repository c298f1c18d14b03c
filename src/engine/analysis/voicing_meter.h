#pragma once

#include <cstdint>
#include <vector>

namespace tarnwick {

// How strongly the voiced band repeats itself at a voice's pitch: a vowel's harmonics repeat every
// pitch period (2.5 to 12.5 ms, 80 to 400 Hz), while a street's traffic, a breath or the room's
// hiss do not. Levels alone cannot tell a soft syllable from a swell of noise a few decibels
// under it; this can.
//
// Fed the voiced band (200 Hz to 1 kHz, already low-passed; 16-bit sample values) one sample at a
// time, it keeps every sample of about 4 kHz and, at the end of each frame, gives the highest
// normalised autocorrelation of the last 32 ms at the pitch lags: 0 for noise, near 1 for a steady
// vowel.
//
// The products at each lag are running sums: each kept sample adds its own and takes away those
// of the sample that leaves the window, so a frame costs its own samples' products (about 1,300
// multiply-adds at 16 kHz), not the whole window's (5,200): computing them afresh tripled the
// time the sound's envelope takes to build. They are worked out afresh every 4 s, so rounding
// cannot pile up.
class VoicingMeter {
public:
    explicit VoicingMeter(int sample_rate);

    void add(double voice_sample) {
        if (++phase_ < step_)
            return;
        phase_ = 0;
        kept_.push_back(voice_sample);
    }
    // The voicing of the 32 ms that end here, from 0 (none) to 255 (a pure periodic sound).
    std::uint8_t close_frame();

private:
    void slide(std::size_t from, std::size_t to);
    void recount();

    int step_;  // input samples per kept sample
    int phase_ = 0;
    int window_;           // kept samples per window
    int shortest_lag_;     // kept samples per period at 400 Hz
    int longest_lag_;      // and at 80 Hz
    double least_energy_;  // of a window with a pitch
    // The kept samples: the window and the longest lag before it, then this frame's new ones.
    std::vector<double> kept_;
    std::size_t counted_ = 0;  // kept samples in the sums so far
    // Per lag, longest first: the window times the window that far back.
    std::vector<double> products_;
    std::vector<double> squares_;  // running sums of squares along kept_, for the energies
    int frames_since_recount_ = 0;
};

}  // namespace tarnwick
