/*
 * Checks how two environment variables change the compiled-in download settings. The parameterised
 * test passes with_environment() a lookup over a map, so the real environment plays no part, and
 * compares the result with default_download_settings(). The last test goes through
 * current_download_settings() instead, to show that the lookup there uses the OS facts in force.
 */
#include "tools/download_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_facts.h"
#include "support/fake_tool.h"

namespace tarnwick {
namespace {

struct EnvironmentCase {
    // Also the test's name suffix, where gtest accepts letters, digits and underscores, and which
    // must differ from case to case.
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> sources;  // empty: the compiled-in lists stay
    std::string ca_bundle;
};

// Reduces sources to their addresses, so that lists can be compared with == in their order.
std::vector<std::string> urls(const std::vector<DownloadSource>& sources) {
    std::vector<std::string> result;
    for (const DownloadSource& source : sources)
        result.push_back(source.url);
    return result;
}

class DownloadEnvironmentTest : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(DownloadEnvironmentTest, ReplacesOnlyWhatIsSet) {
    const EnvironmentCase& c = GetParam();
    const DownloadSettings compiled = default_download_settings();
    const DownloadSettings settings =
        with_environment(compiled, [&](const std::string& name) -> std::optional<std::string> {
            // An absent name gives nothing, not an empty string, so the Unset and Blank cases stay
            // different inputs.
            const auto found = c.env.find(name);
            if (found == c.env.end())
                return std::nullopt;
            return found->second;
        });

    // Blank text counts as unset: " \t" holds no address, so the compiled-in lists and their
    // checksum addresses stay.
    if (c.sources.empty()) {
        EXPECT_EQ(urls(settings.windows_sources), urls(compiled.windows_sources));
        EXPECT_EQ(urls(settings.linux_sources), urls(compiled.linux_sources));
        EXPECT_EQ(settings.ffprobe_source.url, compiled.ffprobe_source.url);
        EXPECT_EQ(settings.windows_sources.front().checksum_url,
                  compiled.windows_sources.front().checksum_url);
    } else {
        // One list of addresses replaces the lists of all three families. A checksum address
        // belongs to the file it was published for, so the replacements carry none, and ffprobe
        // comes from the first address.
        for (const auto* list :
             {&settings.windows_sources, &settings.macos_sources, &settings.linux_sources}) {
            EXPECT_EQ(urls(*list), c.sources);
            for (const DownloadSource& source : *list)
                EXPECT_EQ(source.checksum_url, "") << source.url;
        }
        EXPECT_EQ(settings.ffprobe_source.url, c.sources.front());
    }
    // Unlike the sources, this value is not split at blanks: "C:\certs\test ca.pem" stays whole.
    EXPECT_EQ(settings.ca_bundle, c.ca_bundle);
    EXPECT_EQ(settings.network_timeout, compiled.network_timeout);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadEnvironmentTest,
    testing::Values(
        EnvironmentCase{"Unset", {}, {}, ""},
        EnvironmentCase{
            "Blank",
            {{"TARNWICK_DOWNLOAD_SOURCES", " \t"}, {"TARNWICK_DOWNLOAD_CA_BUNDLE", "  "}},
            {},
            ""},
        EnvironmentCase{"OneSource",
                        {{"TARNWICK_DOWNLOAD_SOURCES", "https://127.0.0.1:4443/ffmpeg.zip"}},
                        {"https://127.0.0.1:4443/ffmpeg.zip"},
                        ""},
        EnvironmentCase{"TwoSourcesInOrder",
                        {{"TARNWICK_DOWNLOAD_SOURCES",
                          "  https://mirror.example/b.tar.xz\thttps://mirror.example/a.zip "}},
                        {"https://mirror.example/b.tar.xz", "https://mirror.example/a.zip"},
                        ""},
        EnvironmentCase{"CaBundleAlone",
                        {{"TARNWICK_DOWNLOAD_CA_BUNDLE", "C:\\certs\\test ca.pem"}},
                        {},
                        "C:\\certs\\test ca.pem"}),
    [](const testing::TestParamInfo<EnvironmentCase>& info) { return info.param.name; });

// The installers read the settings through the OS facts in force, so the environment a test (or
// the Windows installer's round trip) gives reaches them.
TEST(DownloadEnvironmentFactsTest, CurrentSettingsReadTheEnvironmentOfTheFactsInForce) {
    // Must stay alive until the settings are read, since its lifetime is what keeps these facts in
    // force.
    platform::ScopedOsFacts facts(
        test::facts_for("Windows", "C:\\Users\\u", "C:\\Program Files\\Tarnwick",
                        {{"TARNWICK_DOWNLOAD_SOURCES", "https://127.0.0.1:1/x.zip"},
                         {"TARNWICK_DOWNLOAD_CA_BUNDLE", "ca.pem"}}));
    const DownloadSettings settings = current_download_settings();
    EXPECT_EQ(urls(settings.windows_sources),
              std::vector<std::string>{"https://127.0.0.1:1/x.zip"});
    EXPECT_EQ(settings.ca_bundle, "ca.pem");
}

}  // namespace
}  // namespace tarnwick
