/*
 * Builds eight-character name parts with a generator that each thread seeds once and keeps for
 * itself.
 */
#include "platform/random_name.h"

#include <random>

namespace tarnwick::platform {

std::string random_name_part() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    // sizeof counts the closing NUL, so 37 - 2 = 35 is the last valid index.
    std::uniform_int_distribution<int> pick(0, sizeof letters - 2);
    std::string part;
    for (int i = 0; i < 8; ++i)
        part += letters[pick(generator)];
    return part;
}

}  // namespace tarnwick::platform
