#pragma once

#include <string>
#include <string_view>

namespace tarnwick::platform {

// The text with every byte that is not part of a well-formed UTF-8 sequence written as "\xNN",
// so that a message about bad text can show it and still be UTF-8 itself. Overlong forms,
// surrogates (ED A0..BF ..) and code points above U+10FFFF count as not well-formed.
std::string escape_invalid_utf8(std::string_view text);

}  // namespace tarnwick::platform
