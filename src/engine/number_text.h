#pragma once

#include <string>

namespace tarnwick {

// A number as written on tool command lines: the shortest text that reads back to the same
// double; positional with at least one digit after the point for 1e-4 <= |v| < 1e16
// ("2.21", "3.0", "2.5700000000000003"), else exponent form ("1e-05", "1e+16").
std::string command_number(double value);

// A time in seconds for ffmpeg's "-ss"/"-t" options: the same shortest digits as command_number,
// but always positional ("0.00003"), because ffmpeg's time parser rejects exponent notation.
std::string command_time(double value);

// Fixed-point with `decimals` digits, correctly rounded as printf rounds ("2.21", "0.00"), with
// a decimal point whatever the locale.
std::string fixed(double value, int decimals);

}  // namespace tarnwick
