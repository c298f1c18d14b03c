#pragma once

#include <cstdint>
#include <vector>

namespace tarnwick {

// How far a room that swells and fades (traffic passing outside, a machine that starts up) rises
// over its usual floor, frame by frame, in the long stretches where no voice is at its pitch.
//
// The speech detector measures every level against the whole recording's floor, its 10th
// percentile. Under a swell 6 to 10 dB over that, a pause sounds as loud as a soft word ending:
// the heard edges grew across it and the swell started syllables of its own, so pauses of 2 s
// were kept whole. A floor that follows the room everywhere cut soft endings instead, since a
// word fading out looks like a swell as loud. So the room is read only where it is plainly alone:
// - in the stretches between frames at a voice's pitch, at least 100 ms from them, when 0.4 s or
//   more of such room lies there;
// - as the 25th percentile of each band over the 0.6 s of that room around each frame (the
//   nearest 0.4 s of it for the frames within 100 ms of a voice: the raise reaches up to the
//   pitched frames, where a word's ending over the swell lies);
// - and only where it holds steady (the voiced band's 10th and 90th percentiles within 6 dB:
//   speech in the stretch, whose syllables come and go by 10 dB and more, is not room) and its
//   voiced band rises at least 2 dB, and no less than the whole band does (1 dB spared). A long
//   hissed consonant lifts the whole band far more than its voiced part; it stays speech.
struct RoomSwell {
    // Half decibels to add to each band's floor, one per frame; all empty when the room never
    // swells. A byte per frame and band: two hours hold 1.8 million frames.
    std::vector<std::uint8_t> band;
    std::vector<std::uint8_t> voice;
    std::vector<std::uint8_t> hiss;

    static double db(const std::vector<std::uint8_t>& raise, std::int64_t frame) {
        return raise.empty() ? 0.0 : raise[static_cast<std::size_t>(frame)] * 0.5;
    }
};

// `band`, `voice` and `hiss` are the smoothed levels (dBFS), `floor_*` their whole recording's
// floors (in half decibels, as the levels' percentiles are), `pitched` marks the frames at a
// voice's pitch; all of one length.
RoomSwell room_swell(const std::vector<double>& band, const std::vector<double>& voice,
                     const std::vector<double>& hiss, const std::vector<char>& pitched,
                     double band_floor_db, double voice_floor_db, double hiss_floor_db);

}  // namespace tarnwick
