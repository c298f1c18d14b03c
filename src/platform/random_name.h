#pragma once

#include <string>

namespace tarnwick::platform {

// Eight random lower-case letters and digits, for naming a new file or folder beside others
// (the caller still creates it exclusively and tries again when the name is taken).
std::string random_name_part();

}  // namespace tarnwick::platform
