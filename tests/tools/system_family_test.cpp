/*
 * Checks how FFmpegManager::_get_system_info turns an operating system name into a family name,
 * first with replaced facts and then on the real host.
 */
#include <gtest/gtest.h>

#include "platform/os_facts.h"
#include "support/fake_tool.h"
#include "support/test_support.h"
#include "tools/ffmpeg_manager.h"

namespace tarnwick {
namespace {

struct FamilyCase {
    const char* os_name;
    const char* family;
};

void PrintTo(const FamilyCase& c, std::ostream* out) {
    *out << c.os_name;
}

class SystemFamilyTest : public testing::TestWithParam<FamilyCase> {};

TEST_P(SystemFamilyTest, NamesTheFamilyOfTheOperatingSystem) {
    // The object must live until the call below, which reads the replaced facts.
    platform::ScopedOsFacts facts(test::facts_for(GetParam().os_name, "/home/u", "/opt/app"));
    EXPECT_EQ(FFmpegManager::_get_system_info(), GetParam().family);
}

// Darwin becomes "macos"; the other names come out in lower case, as "SunOS" gives "sunos".
INSTANTIATE_TEST_SUITE_P(Cases, SystemFamilyTest,
                         testing::Values(FamilyCase{"Windows", "windows"},
                                         FamilyCase{"Darwin", "macos"},
                                         FamilyCase{"Linux", "linux"},
                                         FamilyCase{"FreeBSD", "freebsd"},
                                         FamilyCase{"SunOS", "sunos"}));

// No facts are replaced here, so the answer describes the machine running the test.
TEST(SystemFamilyHostTest, ThisMachinesFamily) {
    EXPECT_EQ(FFmpegManager::_get_system_info(), test::on_windows ? "windows" : "linux");
}

}  // namespace
}  // namespace tarnwick
