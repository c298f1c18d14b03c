/*
 * Finds where the room between pitched frames has risen above the given floors, and records by how
 * much for each frame, in half decibels. The frames are split into stretches without pitch; in
 * each one long enough, three histograms slide along together and give the band, voice and hiss
 * levels around every frame. A raise is stored only where the voice level leads the rise and is
 * steady. The other vectors are indexed by the frames of the band levels, so they must be at least
 * as long.
 */
#include "engine/analysis/room_swell.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/analysis/half_db.h"

namespace tarnwick {

namespace {

constexpr std::int64_t kPitchMargin = 25;  // frames: 100 ms
constexpr std::int64_t kLeastRoom = 100;   // frames: 0.4 s
constexpr std::int64_t kReach = 75;        // frames: 0.3 s either side
constexpr double kRoomShare = 0.25;
constexpr double kSteadyDb = 6.0;
constexpr double kLeastRiseDb = 2.0;
constexpr double kVoicedRiseSlackDb = 1.0;

// The levels of a window that moves forward one frame at a time, in half decibels.
class WindowLevels {
public:
    void add(double db, int sign) {
        const int step = half_db_step(db);
        counts_[step] += sign;
        count_ += sign;
        // Only additions lower this bound; removals may leave it on an empty step, which at() then
        // skips.
        if (sign > 0)
            lowest_ = std::min(lowest_, step);
    }
    // The level below which `share` of the window lies (the share-th of its sorted levels).
    double at(double share) {
        while (lowest_ < kHalfDbSteps - 1 && counts_[lowest_] == 0)
            ++lowest_;
        // With a full window of 151 frames and a share of 0.25, wanted is 37, so the result is the
        // 38th lowest level.
        const auto wanted = static_cast<std::int64_t>(share * static_cast<double>(count_ - 1));
        std::int64_t seen = 0;
        for (int step = lowest_; step < kHalfDbSteps; ++step) {
            seen += counts_[step];
            if (seen > wanted)
                return half_db_value(step);
        }
        return half_db_value(kHalfDbSteps - 1);
    }

private:
    std::array<std::int64_t, kHalfDbSteps> counts_{};
    std::int64_t count_ = 0;
    int lowest_ = kHalfDbSteps - 1;
};

}  // namespace

RoomSwell room_swell(const std::vector<double>& band, const std::vector<double>& voice,
                     const std::vector<double>& hiss, const std::vector<char>& pitched,
                     double band_floor_db, double voice_floor_db, double hiss_floor_db) {
    const auto n = static_cast<std::int64_t>(band.size());
    RoomSwell swell;
    auto set = [&](std::vector<std::uint8_t>& raise, std::int64_t frame, double db) {
        // A vector stays empty until its first raise, so empty means no raise anywhere.
        if (raise.empty())
            raise.assign(band.size(), 0);
        // Stored in half decibels: 3.2 dB becomes 6. A negative rise, possible for the band,
        // becomes 0.
        raise[static_cast<std::size_t>(frame)] =
            static_cast<std::uint8_t>(std::clamp(std::lround(db * 2.0), 0L, 255L));
    };
    std::int64_t a = 0;  // the stretch [a, b) has no frame at a pitch
    while (a < n) {
        if (pitched[a]) {
            ++a;
            continue;
        }
        std::int64_t b = a;
        while (b < n && !pitched[b])
            ++b;
        // Its room: away from the voice on each side where one is.
        const std::int64_t room_begin = a > 0 ? a + kPitchMargin : a;
        const std::int64_t room_end = b < n ? b - kPitchMargin : b;
        // A stretch with pitch on both sides needs 150 frames: 100 of room and two margins of 25.
        if (room_end - room_begin >= kLeastRoom) {
            WindowLevels band_levels;
            WindowLevels voice_levels;
            WindowLevels hiss_levels;
            std::int64_t from = room_begin;  // the window [from, to) taken so far
            std::int64_t to = room_begin;
            // The frames in the margins get raises too, though their levels are never measured.
            for (std::int64_t k = a; k < b; ++k) {
                // The room within reach, at least kLeastRoom frames of it.
                std::int64_t lo = std::clamp(k - kReach, room_begin, room_end);
                std::int64_t hi = std::clamp(k + kReach + 1, room_begin, room_end);
                // Near an end of the room the window is cut short, so it is extended on the other
                // side. Both bounds still only move forward, as the running histograms need.
                if (hi - lo < kLeastRoom) {
                    if (lo == room_begin)
                        hi = std::min(room_end, lo + kLeastRoom);
                    else
                        lo = std::max(room_begin, hi - kLeastRoom);
                }
                // Frames enter before others leave, and each leaves with the level it entered
                // with, so the counts never go negative. This comes before the checks that skip a
                // frame, so the window stays in step.
                for (; to < hi; ++to) {
                    band_levels.add(band[to], +1);
                    voice_levels.add(voice[to], +1);
                    hiss_levels.add(hiss[to], +1);
                }
                for (; from < lo; ++from) {
                    band_levels.add(band[from], -1);
                    voice_levels.add(voice[from], -1);
                    hiss_levels.add(hiss[from], -1);
                }
                const double voice_rise = voice_levels.at(kRoomShare) - voice_floor_db;
                const double band_rise = band_levels.at(kRoomShare) - band_floor_db;
                // A voice rise of 3 dB beside a band rise of 4.5 dB is skipped: the voice may
                // trail by 1 dB at most.
                if (voice_rise < kLeastRiseDb || voice_rise + kVoicedRiseSlackDb < band_rise)
                    continue;
                if (voice_levels.at(0.9) - voice_levels.at(0.1) > kSteadyDb)
                    continue;
                set(swell.voice, k, voice_rise);
                set(swell.band, k, band_rise);
                const double hiss_rise = hiss_levels.at(kRoomShare) - hiss_floor_db;
                // The hiss is judged by itself; a smaller rise leaves the other two raises in
                // place.
                if (hiss_rise >= kLeastRiseDb)
                    set(swell.hiss, k, hiss_rise);
            }
        }
        a = b;
    }
    return swell;
}

}  // namespace tarnwick
