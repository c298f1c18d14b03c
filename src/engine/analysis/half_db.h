#pragma once

#include <algorithm>
#include <cmath>

namespace tarnwick {

// The speech detector's levels, and the histograms it reads them from, are in half decibels
// above -120 dBFS: 256 steps, as SoundEnvelope keeps its band levels.
inline constexpr int kHalfDbSteps = 256;

inline double half_db_value(int step) {
    return step * 0.5 - 120.0;
}

// The step nearest to `db`, within the 256.
inline int half_db_step(double db) {
    return std::clamp(static_cast<int>(std::lround((db + 120.0) * 2.0)), 0, kHalfDbSteps - 1);
}

}  // namespace tarnwick
