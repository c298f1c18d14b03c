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
// normalised autocorrelation of the last 32 ms of frames at the pitch lags: 0 for noise, near 1
// for a steady vowel. A last frame shorter than the others looks back as many input samples as
// a whole one would, into the frame before the window's first.
//
// The products at each lag are summed per frame, and the window's sums are running sums of the
// frames': a frame adds its own and takes away those of the frame that leaves the window. So a
// kept sample costs one multiply-add per lag (about 650 a frame at 16 kHz), not the whole
// window's (5,200): computing them afresh tripled the time the sound's envelope takes to build.
// The window's sums are added up afresh from the frames' every 4 s, so rounding cannot pile up.
class VoicingMeter {
public:
    // `frame_samples`: input samples per frame (the last one may be shorter).
    VoicingMeter(int sample_rate, int frame_samples);

    void add(double voice_sample) {
        if (++phase_ < step_)
            return;
        phase_ = 0;
        kept_.push_back(voice_sample);
        squares_.push_back(squares_.back() + voice_sample * voice_sample);
    }
    // The voicing of the 32 ms of frames that end here, from 0 (none) to 255 (a pure periodic
    // sound).
    std::uint8_t close_frame();

private:
    // Adds this frame's products into its place among the frames', and those into the window's.
    void take_frame_products(std::size_t from, std::size_t to);
    // Lets go of the samples no frame's window reaches back to.
    void drop_old_samples();

    int step_;                     // input samples per kept sample
    int phase_ = 0;                // input samples since the last kept one
    std::size_t window_frames_;    // frames per window
    std::uint64_t window_inputs_;  // input samples in the window's whole frames
    int shortest_lag_;             // kept samples per period at 400 Hz
    int longest_lag_;              // and at 80 Hz
    double least_square_;          // mean square of a window with a pitch
    // The kept samples from the frame before the window's first less the longest lag on (and
    // perhaps more before it), and the running sums of their squares (squares_[i] for the samples
    // before kept_[i]).
    std::vector<double> kept_;
    std::vector<double> squares_{0.0};
    std::uint64_t dropped_ = 0;  // kept samples let go before kept_[0]
    // Where each of the window's frames starts and the frame after the window begins, counted in
    // kept samples from the first: a ring of window_frames_ + 1, by frame number.
    std::vector<std::uint64_t> frame_starts_;
    std::vector<std::uint64_t> frame_inputs_;  // the same in input samples
    std::uint64_t frames_ = 0;                 // closed so far
    // Per lag, longest first: each frame's products (a ring of window_frames_, by frame number)
    // and the window's.
    std::vector<double> frame_products_;
    std::vector<double> products_;
    int frames_since_recount_ = 0;
};

}  // namespace tarnwick
