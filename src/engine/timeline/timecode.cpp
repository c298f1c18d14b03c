/*
 * Converts between frame numbers, timecode labels and exact seconds. A rate is classed once by
 * timecode_rate, and the same TimecodeRate must then serve both directions, since the drop-frame
 * flag changes which frame a label names. Durations bypass labels and use the rate's fraction
 * directly.
 */
#include "engine/timeline/timecode.h"

#include <cstdio>

namespace tarnwick {

std::optional<TimecodeRate> timecode_rate(FrameRate rate) {
    if (!rate.known())
        return std::nullopt;
    // Only whole rates with denominator 1 pass here, and the cap keeps the cast to int in range.
    if (rate.den == 1 && rate.num <= 1000)
        return TimecodeRate{static_cast<int>(rate.num), false, false};
    // In lowest terms a broadcast rate N*1000/1001 is (N*1000)/1001.
    if (rate.den == 1001 && rate.num % 1000 == 0 && rate.num / 1000 <= 1000) {
        const int nominal = static_cast<int>(rate.num / 1000);
        // 24000/1001 gives nominal 24 with ntsc set but no drop-frame.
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
        const std::int64_t per_ten_minutes = nominal * 600 - dropped * 9;
        const std::int64_t tens = frame / per_ten_minutes;
        const std::int64_t rest = frame % per_ten_minutes;
        label += dropped * 9 * tens;
        if (rest > dropped)
            label += dropped * ((rest - dropped) / per_minute);
    }
    // Wraps at a day in both directions, as % alone would keep a negative sign.
    label = ((label % per_day) + per_day) % per_day;
    char text[96];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%02lld",
                  static_cast<long long>(label / (nominal * 3600)),
                  static_cast<long long>(label / (nominal * 60) % 60),
                  static_cast<long long>(label / nominal % 60), rate.drop_frame ? ';' : ':',
                  static_cast<long long>(label % nominal));
    return text;
}

std::optional<std::int64_t> timecode_frame(std::string_view text, const TimecodeRate& rate) {
    // The fixed length makes the indexing below valid, up to text[10].
    if (text.size() != 11 || rate.nominal <= 0)
        return std::nullopt;
    std::int64_t parts[4] = {};
    for (int i = 0; i < 4; ++i) {
        const char high = text[3 * i];
        const char low = text[3 * i + 1];
        if (high < '0' || high > '9' || low < '0' || low > '9')
            return std::nullopt;
        parts[i] = (high - '0') * 10 + (low - '0');
        // The last pair has no separator after it, so a ':' stands in rather than reading
        // text[11].
        const char separator = i < 3 ? text[3 * i + 2] : ':';
        if (separator != ':' && !(i == 2 && (separator == ';' || separator == '.')))
            return std::nullopt;
    }
    const auto [hours, minutes, seconds, frames] = parts;
    if (minutes > 59 || seconds > 59 || frames >= rate.nominal)
        return std::nullopt;
    const std::int64_t all_minutes = hours * 60 + minutes;
    std::int64_t frame = (all_minutes * 60 + seconds) * rate.nominal + frames;
    if (rate.drop_frame) {
        const std::int64_t dropped = rate.nominal / 15;
        // These labels are never produced by timecode_text, so no frame answers to them.
        if (seconds == 0 && frames < dropped && minutes % 10 != 0)
            return std::nullopt;
        // Takes out the labels skipped so far: 00:10:00;00 at nominal 30 is 18000 - 2 * (10 - 1) =
        // 17982.
        frame -= dropped * (all_minutes - all_minutes / 10);
    }
    return frame;
}

std::string rational_seconds(std::int64_t frames, FrameRate rate) {
    if (frames == 0 || !rate.known())
        return "0s";
    // Multiplying before dividing keeps the value exact; 66 frames at 30000/1001 have the
    // numerator 66066.
    const std::int64_t numerator = frames * rate.den;
    if (numerator % rate.num == 0)
        return std::to_string(numerator / rate.num) + "s";
    return std::to_string(numerator) + "/" + std::to_string(rate.num) + "s";
}

}  // namespace tarnwick
