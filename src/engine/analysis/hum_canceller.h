#pragma once

#include <cstddef>
#include <vector>

namespace tarnwick {

// Takes mains hum out of the band levels: whatever repeats exactly every tenth of a second (five
// periods of 50 Hz mains, six of 60 Hz, so both and all their harmonics, without telling which)
// is learned from the room and subtracted from the sound before its levels are taken.
//
// Why: the hum's harmonics at 150 to 300 Hz pass the 200 Hz high-pass in front of the band
// levels, lift the room's level there by up to 10 dB and, beating against each other within a
// 4 ms frame, make it wobble by several decibels; a soft word ending under them is lost.
// A notch per harmonic would cost a filter each (and need the mains frequency found first);
// this costs a subtraction per sample, and a short average per frame of room.
//
// How: the template holds one tenth of a second (a whole number of frames). Each frame of the
// sound is compared with the frames at the same place in the cycle over the last 1.5 to 3 s:
// only a frame within 6 dB of the quietest of them (the room) is averaged into the template, over
// its last 16 visits (1.6 s of room), so speech, which does not repeat, is neither learned nor
// echoed into the pauses. Nine tenths of the template are subtracted (hum goes down by 20 dB at
// most), and only where what repeats stands no more than 3 dB under the room's noise: without
// hum, the room is left as it is. A template 6 dB louder than the frame it is to be taken from is
// stale (a tone or music that stopped, a soft sound learned by mistake): it is dropped and learned
// anew. So a steady tone on the tenth-of-a-second grid that lasts 3 s or more, or sounds from the
// very start, is taken for hum; a shorter one over a quieter room is not. Nothing is learned
// before the first cycles have passed, so a caller that wants the start of the sound freed of
// its hum too learns from it first and takes it out afterwards (template_at). Mains that drifts
// off its nominal frequency by more than a few tenths of a hertz is taken out only in part.
class HumCanceller {
public:
    // Frames of `frame` samples; a rate that is no multiple of 10 Hz leaves the sound as it is.
    HumCanceller(int sample_rate, int frame);

    // What to subtract from the frame about to be filtered, `frame` samples, whose sum of squares
    // (before the subtraction) is `square_sum`: nothing where what repeats lies more than 3 dB
    // under the room's noise (little hum there; subtracting would add to the room the noise the
    // template still holds), nor where the template is stale for this very frame (a steady sound
    // that has just stopped: subtracted, it would sound on as its own echo until every place of
    // the cycle had seen it stop).
    const double* frame_template(double square_sum) const {
        return template_at(position_, square_sum);
    }

    // The same for the frame at `place` in the cycle (0 to cycle_frames() - 1) as it stands now,
    // for frames that went by before anything was learned.
    const double* template_at(std::size_t place, double square_sum) const;

    // Frames per cycle: 0 when the canceller is off.
    std::size_t cycle_frames() const { return places_.size(); }

    // Ends the frame: `sound` holds its `count` samples (before the subtraction), whose sum of
    // squares is `square_sum`. Learns from it when it is room, and moves on to the next frame.
    void close_frame(const double* sound, int count, double square_sum);

private:
    struct Place {
        double quietest;         // the quietest frame here in this window, as a sum of squares
        double quietest_before;  // and in the window before
        double template_sum;     // the template's own sum of squares here
        double room_sum;         // the average sum of squares of the frames it averaged
        int averaged;            // frames averaged into the template here
        bool hum;                // whether the template is loud enough to be subtracted here
    };

    int frame_;
    int window_ = 1;  // cycles per window of the floor
    long cycles_ = 0;
    std::vector<double> template_;  // one cycle
    std::vector<double> silence_;   // one frame of zeros
    std::vector<Place> places_;     // one per frame of the cycle; empty when off
    std::size_t position_ = 0;      // the frame of the cycle about to be filtered
};

}  // namespace tarnwick
