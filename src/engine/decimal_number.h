#pragma once

#include <optional>
#include <string_view>

namespace tarnwick {

// Trims ASCII white space at both ends.
std::string_view trim_space(std::string_view text);

// Reads text that is, apart from white space around it, exactly one finite decimal number: an
// optional sign, digits with an optional fraction (".5" and "5." included) and an optional
// exponent. Words such as "inf" or "nan", hexadecimal, digit separators and values beyond the
// range of a double are not numbers here.
std::optional<double> read_decimal(std::string_view text);

}  // namespace tarnwick
