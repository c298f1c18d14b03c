// The beep that ends a successful run: Windows' own message beep, played for real (under wine it
// goes to wine's sound system, which plays it or falls back to the speaker beep).
#include <gtest/gtest.h>

#include "platform/message_beep.h"

namespace tarnwick::platform {
namespace {

TEST(MessageBeepWin32Test, TheSystemsMessageBeepPlays) {
    EXPECT_TRUE(play_message_beep());
}

}  // namespace
}  // namespace tarnwick::platform
