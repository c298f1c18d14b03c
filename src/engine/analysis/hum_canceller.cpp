#include "engine/analysis/hum_canceller.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace tarnwick {

namespace {

constexpr int kCyclesPerSecond = 10;      // a tenth of a second: 5 periods of 50 Hz, 6 of 60 Hz
constexpr double kRoomWithinFloor = 4.0;  // 6 dB, as a ratio of sums of squares
constexpr double kFloorWindowSeconds = 1.5;
constexpr int kLongestAverage = 16;    // visits: 1.6 s of room
constexpr double kHumOverNoise = 0.5;  // -3 dB, as a ratio of sums of squares
// A template 6 dB louder than a frame it is taken from is stale. (Not any louder: the room's
// noise makes a frame of hum and room now and then quieter than the hum alone.)
constexpr double kStale = 4.0;
// What is subtracted: nine tenths of what repeats, so that hum goes down by 20 dB at most. A room
// has noise of its own well above that; a pure tone alone, taken out whole, would leave a room
// of nothing but rounding, which no fixed threshold can be read from.
constexpr double kDepth = 0.9;

constexpr double kNone = std::numeric_limits<double>::infinity();

}  // namespace

HumCanceller::HumCanceller(int sample_rate, int frame)
    : frame_(frame), silence_(static_cast<std::size_t>(std::max(frame, 1)), 0.0) {
    if (sample_rate <= 0 || sample_rate % kCyclesPerSecond != 0 || frame <= 0)
        return;
    // A whole number of tenths of a second that is also a whole number of frames (one tenth at
    // 16 kHz: 25 frames of 64 samples).
    const long cycle =
        std::lcm(static_cast<long>(sample_rate / kCyclesPerSecond), static_cast<long>(frame));
    template_.assign(static_cast<std::size_t>(cycle), 0.0);
    places_.assign(static_cast<std::size_t>(cycle / frame),
                   Place{kNone, kNone, 0.0, 0.0, 0, false});
    window_ = std::max(1, static_cast<int>(kFloorWindowSeconds * sample_rate / cycle));
}

const double* HumCanceller::template_at(std::size_t at, double square_sum) const {
    if (places_.empty())
        return silence_.data();
    const Place& place = places_[at];
    if (!place.hum || place.template_sum > kStale * square_sum)
        return silence_.data();
    return template_.data() + at * frame_;
}

void HumCanceller::close_frame(const double* sound, int count, double square_sum) {
    if (places_.empty())
        return;
    Place& place = places_[position_];
    place.quietest = std::min(place.quietest, square_sum);
    const double floor = std::min(place.quietest, place.quietest_before);
    if (place.template_sum > kStale * square_sum) {
        place.averaged = 0;
        place.hum = false;
    }
    if (square_sum <= kRoomWithinFloor * floor) {
        place.averaged = std::min(place.averaged + 1, kLongestAverage);
        const double weight = 1.0 / place.averaged;
        double* learned = template_.data() + position_ * frame_;
        double sum = 0.0;
        for (int i = 0; i < count; ++i) {
            learned[i] += weight * (kDepth * sound[i] - learned[i]);
            sum += learned[i] * learned[i];
        }
        sum /= kDepth * kDepth;
        place.template_sum = sum;
        place.room_sum += weight * (square_sum - place.room_sum);
        // The frames averaged hold hum H and noise N (room_sum = H + N); their average keeps
        // about N/n of the noise (template_sum = H + N/n). Hum where H stands within 3 dB of N or
        // over it.
        if (place.averaged >= 2) {
            const double n = place.averaged;
            const double noise = std::max(0.0, (place.room_sum - sum) * n / (n - 1.0));
            place.hum = sum - noise / n >= kHumOverNoise * noise;
        }
    }
    if (++position_ < places_.size())
        return;
    position_ = 0;
    // A new window of the floor every window_ cycles: the floor is the quietest frame of the
    // window so far and of the whole window before it.
    if (++cycles_ % window_ == 0) {
        for (Place& p : places_) {
            p.quietest_before = p.quietest;
            p.quietest = kNone;
        }
    }
}

}  // namespace tarnwick
