#include "platform/os_facts.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/utsname.h>
#endif

#include <filesystem>

#include "support/test_support.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

TEST(OsFactsTest, HostFactsDescribeThisMachine) {
    OsFacts facts = host_os_facts();
#ifdef _WIN32
    EXPECT_EQ(facts.os_name, "Windows");
    EXPECT_TRUE(facts.running_on_windows());
#else
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_EQ(facts.os_name, names.sysname);
    EXPECT_FALSE(facts.running_on_windows());
#endif
#ifdef __linux__
    EXPECT_EQ(facts.os_name, "Linux");
    EXPECT_EQ(facts.lower_os_name(), "linux");
#endif
    // The test executable lies in the application directory.
    const fs::path executable = test::path(executable_path());
    EXPECT_TRUE(fs::equivalent(test::path(facts.app_dir), executable.parent_path()));
    EXPECT_TRUE(fs::exists(test::path(facts.app_dir) / executable.filename()));
    ASSERT_TRUE(facts.getenv);
    EXPECT_EQ(facts.getenv("PATH"), get_env("PATH"));
}

TEST(OsFactsTest, ExecutablePathIsThisTestProgram) {
    fs::path path = test::path(executable_path());
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.filename(), test::on_windows ? "platform_tests.exe" : "platform_tests");
    EXPECT_TRUE(fs::is_regular_file(path));
}

TEST(OsFactsTest, HomeComesFromHomeVariableElseFromTheUserDatabase) {
    TARNWICK_SKIP_ON_WINDOWS("HOME and the user database (Windows: OsFactsWin32Test)");
    {
        test::ScopedEnv home("HOME", "/tmp/tarnwick-home-for-test");
        EXPECT_EQ(host_os_facts().home_dir, "/tmp/tarnwick-home-for-test");
    }
    {
        test::ScopedEnv home("HOME", std::nullopt);
        std::string from_database = host_os_facts().home_dir;
        EXPECT_FALSE(from_database.empty());
        EXPECT_TRUE(test::path(from_database).is_absolute());
    }
}

TEST(OsFactsTest, GetEnvTellsUnsetFromEmpty) {
    test::ScopedEnv empty("TARNWICK_TEST_EMPTY", "");
    test::ScopedEnv unset("TARNWICK_TEST_UNSET", std::nullopt);
    EXPECT_EQ(get_env("TARNWICK_TEST_EMPTY"), "");
    EXPECT_EQ(get_env("TARNWICK_TEST_UNSET"), std::nullopt);
}

TEST(OsFactsTest, OsNameTests) {
    struct Case {
        const char* name;
        const char* lower;
        bool windows;
    };
    const Case cases[] = {
        {"Windows", "windows", true},  {"Darwin", "darwin", false}, {"Linux", "linux", false},
        {"FreeBSD", "freebsd", false}, {"SunOS", "sunos", false},
    };
    for (const auto& c : cases) {
        OsFacts facts;
        facts.os_name = c.name;
        EXPECT_EQ(facts.lower_os_name(), c.lower);
        EXPECT_EQ(facts.running_on_windows(), c.windows) << c.name;
    }
}

TEST(OsFactsTest, ScopedFactsReplaceTheHostsAndNest) {
    const OsFacts host = host_os_facts();
    EXPECT_EQ(current_os_facts().os_name, host.os_name);
    {
        OsFacts windows;
        windows.os_name = "Windows";
        windows.home_dir = "C:\\Users\\ann";
        windows.app_dir = "C:\\Program Files\\Tarnwick";
        windows.getenv = [](const std::string& name) -> std::optional<std::string> {
            if (name == "LOCALAPPDATA")
                return "C:\\Users\\ann\\AppData\\Local";
            return std::nullopt;
        };
        ScopedOsFacts outer(windows);
        EXPECT_TRUE(current_os_facts().running_on_windows());
        EXPECT_EQ(current_os_facts().home_dir, "C:\\Users\\ann");
        EXPECT_EQ(current_os_facts().getenv("LOCALAPPDATA"), "C:\\Users\\ann\\AppData\\Local");
        EXPECT_EQ(current_os_facts().getenv("PATH"), std::nullopt);
        {
            OsFacts mac;
            mac.os_name = "Darwin";
            ScopedOsFacts inner(mac);
            EXPECT_EQ(current_os_facts().lower_os_name(), "darwin");
            // Facts without an environment read as an empty one.
            ASSERT_TRUE(current_os_facts().getenv);
            EXPECT_EQ(current_os_facts().getenv("HOME"), std::nullopt);
        }
        EXPECT_EQ(current_os_facts().os_name, "Windows");
    }
    EXPECT_EQ(current_os_facts().os_name, host.os_name);
    EXPECT_EQ(current_os_facts().app_dir, host.app_dir);
}

}  // namespace
}  // namespace tarnwick::platform
