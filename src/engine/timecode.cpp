/*
 * Turns frame numbers into the labels and durations that editors read. A rate is first classed by
 * timecode_rate, whose result tells timecode_text how many labels a second holds and whether some
 * are skipped. rational_seconds works from the exact fraction instead, so no rounding enters a
 * duration.
 */
#include "engine/timecode.h"

#include <cstdio>

namespace tarnwick {

std::optional<TimecodeRate> timecode_rate(FrameRate rate) {
    if (!rate.known())
        return std::nullopt;
    // The cap of 1000 keeps the cast to int in range; 50/2 would match neither branch.
    if (rate.den == 1 && rate.num <= 1000)
        return TimecodeRate{static_cast<int>(rate.num), false, false};
    // In lowest terms a broadcast rate N*1000/1001 is (N*1000)/1001.
    if (rate.den == 1001 && rate.num % 1000 == 0 && rate.num / 1000 <= 1000) {
        const int nominal = static_cast<int>(rate.num / 1000);
        return TimecodeRate{nominal, true, nominal == 30 || nominal == 60};
    }
    return std::nullopt;
}

std::string timecode_text(std::int64_t frame, const TimecodeRate& rate) {
    const std::int64_t nominal = rate.nominal > 0 ? rate.nominal : 1;
    const std::int64_t per_day = nominal * 86400;
    std::int64_t label = frame;
    if (rate.drop_frame) {
        const std::int64_t dropped = nominal / 15;  // labels skipped per minute: 2, or 4 at 60
        const std::int64_t per_minute = nominal * 60 - dropped;
        // At nominal 30 this is 18000 - 18 = 17982: nine of ten minutes skip two labels.
        const std::int64_t per_ten_minutes = nominal * 600 - dropped * 9;
        const std::int64_t tens = frame / per_ten_minutes;
        const std::int64_t rest = frame % per_ten_minutes;
        label += dropped * 9 * tens;
        if (rest > dropped)
            label += dropped * ((rest - dropped) / per_minute);
    }
    // The second modulo brings negative frames into the day: -1 at 25 fps becomes 23:59:59:24.
    label = ((label % per_day) + per_day) % per_day;
    char text[96];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%02lld",
                  static_cast<long long>(label / (nominal * 3600)),
                  static_cast<long long>(label / (nominal * 60) % 60),
                  static_cast<long long>(label / nominal % 60), rate.drop_frame ? ';' : ':',
                  static_cast<long long>(label % nominal));
    return text;
}

std::string rational_seconds(std::int64_t frames, FrameRate rate) {
    if (frames == 0 || !rate.known())
        return "0s";
    const std::int64_t numerator = frames * rate.den;
    // 50 frames at 25/1 give "2s".
    if (numerator % rate.num == 0)
        return std::to_string(numerator / rate.num) + "s";
    return std::to_string(numerator) + "/" + std::to_string(rate.num) + "s";
}

}  // namespace tarnwick
