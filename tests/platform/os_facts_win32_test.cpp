// The Windows facts: the user's folders come from the environment, as UTF-16, which must reach
// the program as UTF-8 whatever the ANSI code page holds.
#include <gtest/gtest.h>

#include "platform/os_facts.h"
#include "support/test_support.h"

namespace tarnwick::platform {
namespace {

TEST(OsFactsWin32Test, HomeIsUserprofileElseHomedriveAndHomepath) {
    {
        test::ScopedEnv profile("USERPROFILE", "C:\\users\\J\xC3\xBCrgen \xF0\x9F\x8E\xAC");
        EXPECT_EQ(host_os_facts().home_dir, "C:\\users\\J\xC3\xBCrgen \xF0\x9F\x8E\xAC");
    }
    {
        test::ScopedEnv profile("USERPROFILE", std::nullopt);
        test::ScopedEnv drive("HOMEDRIVE", "D:");
        test::ScopedEnv path("HOMEPATH", "\\home\\\xE6\x97\xA5\xE6\x9C\xAC");
        EXPECT_EQ(host_os_facts().home_dir, "D:\\home\\\xE6\x97\xA5\xE6\x9C\xAC");
    }
}

TEST(OsFactsWin32Test, EnvironmentValuesArriveAsUtf8) {
    test::ScopedEnv local("LOCALAPPDATA", "C:\\users\\J\xC3\xBCrgen\\AppData\\Local");
    EXPECT_EQ(get_env("LOCALAPPDATA"), "C:\\users\\J\xC3\xBCrgen\\AppData\\Local");
    EXPECT_EQ(host_os_facts().getenv("LOCALAPPDATA"), "C:\\users\\J\xC3\xBCrgen\\AppData\\Local");
    // Names are looked up without regard to letter case, as Windows does.
    EXPECT_EQ(get_env("LocalAppData"), "C:\\users\\J\xC3\xBCrgen\\AppData\\Local");
}

}  // namespace
}  // namespace tarnwick::platform
