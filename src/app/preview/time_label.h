#pragma once

#include <string>

namespace tarnwick {

// A time or a length in the preview: "2.930 s" under a minute, then "1:05.250" and
// "1:02:03.450" (milliseconds, rounded).
std::string time_label(double seconds);

// A ruler mark: "0:05", "1:02:03", with tenths ("0:05.5") when `tenths`.
std::string clock_label(double seconds, bool tenths);

}  // namespace tarnwick
