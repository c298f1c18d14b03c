/*
 * Checks the text functions directory_part and join_path_text against tables of paths. Both take a
 * flag for Windows rules, so either family's results can be checked on any host. The cases are
 * plain strings and need no files on disk.
 */
#include "tools/path_text.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

struct DirectoryCase {
    const char* path;
    bool windows;
    // The expected result has no trailing separator unless it is a root: "/usr/local/bin" gives
    // "/usr/local", but "/ffmpeg" gives "/".
    const char* directory;
};

void PrintTo(const DirectoryCase& c, std::ostream* out) {
    *out << c.path << (c.windows ? " (Windows)" : "");
}

class DirectoryPartTest : public testing::TestWithParam<DirectoryCase> {};

TEST_P(DirectoryPartTest, TakesEverythingBeforeTheLastSeparator) {
    const DirectoryCase& c = GetParam();
    EXPECT_EQ(directory_part(c.path, c.windows), c.directory);
}

// A run of separators before the name is dropped whole, so "a//ffmpeg" gives "a", yet "//ffmpeg"
// keeps "//" because nothing else would remain. On Windows the drive or share is kept:
// "C:ffmpeg.exe" gives "C:", and a file directly in a share keeps the backslash after the share
// name.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryPartTest,
    testing::Values(
        DirectoryCase{"/usr/local/bin/ffmpeg", false, "/usr/local/bin"},
        DirectoryCase{"/usr/local/bin", false, "/usr/local"}, DirectoryCase{"/ffmpeg", false, "/"},
        DirectoryCase{"/", false, "/"}, DirectoryCase{"ffmpeg", false, ""},
        DirectoryCase{"", false, ""}, DirectoryCase{"bin/ffmpeg", false, "bin"},
        DirectoryCase{"a//b/ffmpeg", false, "a//b"}, DirectoryCase{"a//ffmpeg", false, "a"},
        DirectoryCase{"//ffmpeg", false, "//"},
        // A backslash is an ordinary character outside Windows.
        DirectoryCase{"C:\\ffmpeg\\ffmpeg.exe", false, ""},
        DirectoryCase{"C:\\ffmpeg\\bin\\ffmpeg.exe", true, "C:\\ffmpeg\\bin"},
        DirectoryCase{"C:\\ffmpeg\\bin", true, "C:\\ffmpeg"},
        DirectoryCase{"C:\\ffmpeg", true, "C:\\"}, DirectoryCase{"C:\\", true, "C:\\"},
        DirectoryCase{"C:ffmpeg.exe", true, "C:"},
        DirectoryCase{"C:/tools/ffmpeg.exe", true, "C:/tools"},
        DirectoryCase{"\\\\server\\share\\ffmpeg.exe", true, "\\\\server\\share\\"},
        DirectoryCase{"\\\\server\\share\\bin\\ffmpeg.exe", true, "\\\\server\\share\\bin"},
        DirectoryCase{"ffmpeg.exe", true, ""}, DirectoryCase{"bin\\ffprobe.exe", true, "bin"}));

struct JoinCase {
    std::vector<std::string> parts;
    bool windows;
    const char* joined;
};

void PrintTo(const JoinCase& c, std::ostream* out) {
    // The bar after each part makes empty ones visible: an empty part and "ffprobe" print as
    // "|ffprobe|".
    for (const std::string& part : c.parts)
        *out << part << '|';
    *out << (c.windows ? " (Windows)" : "");
}

class JoinPathTextTest : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinPathTextTest, JoinsWithTheFamilySeparator) {
    const JoinCase& c = GetParam();
    std::string joined;
    // A braced list has its length fixed where it is written, so each number of parts needs its
    // own call. A case of another size needs a new branch here.
    switch (c.parts.size()) {
        case 2:
            joined = join_path_text({c.parts[0], c.parts[1]}, c.windows);
            break;
        case 3:
            joined = join_path_text({c.parts[0], c.parts[1], c.parts[2]}, c.windows);
            break;
        default:
            // FAIL leaves the test body, so the comparison below never sees an unset result.
            FAIL() << "unexpected case size";
    }
    EXPECT_EQ(joined, c.joined);
}

// A separator is added only where the text so far needs one: "/usr/bin/" gains none, and an empty
// first part adds nothing. "C:" also gains none, because "C:\ffmpeg.exe" would name the drive's
// root instead of its current folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, JoinPathTextTest,
    testing::Values(JoinCase{{"/usr/bin", "ffprobe"}, false, "/usr/bin/ffprobe"},
                    JoinCase{{"/usr/bin/", "ffprobe"}, false, "/usr/bin/ffprobe"},
                    JoinCase{{"/", "bin", "ffprobe"}, false, "/bin/ffprobe"},
                    JoinCase{{"", "ffprobe"}, false, "ffprobe"},
                    JoinCase{{"", "bin", "ffprobe"}, false, "bin/ffprobe"},
                    JoinCase{
                        {"C:\\ffmpeg\\bin", "ffprobe.exe"}, true, "C:\\ffmpeg\\bin\\ffprobe.exe"},
                    JoinCase{{"C:\\", "bin", "ffprobe.exe"}, true, "C:\\bin\\ffprobe.exe"},
                    JoinCase{{"C:/apps/", "ffmpeg.exe"}, true, "C:/apps/ffmpeg.exe"},
                    JoinCase{{"C:", "ffmpeg.exe"}, true, "C:ffmpeg.exe"},
                    JoinCase{{"", "bin", "ffprobe.exe"}, true, "bin\\ffprobe.exe"}));

}  // namespace
}  // namespace tarnwick
