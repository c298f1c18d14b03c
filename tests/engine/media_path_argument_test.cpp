#include "engine/media_path_argument.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace tarnwick {
namespace {

struct ArgumentCase {
    const char* path;
    bool windows;
    const char* expected;
};

TEST(MediaPathArgument, PrefixesOnlyNamesTheToolsWouldMisread) {
    const ArgumentCase cases[] = {
        {"in.mp4", false, "in.mp4"},
        {"/home/a/in.mp4", false, "/home/a/in.mp4"},
        {"/home/a:b/in:x.mp4", false, "/home/a:b/in:x.mp4"},  // ':' after a separator
        {"dir/file:x.mp4", false, "dir/file:x.mp4"},
        {"file:in.mp4", false, "file:file:in.mp4"},
        {"pipe:1", false, "file:pipe:1"},
        {"http:x", false, "file:http:x"},
        {"concat:a.mp4|b.mp4", false, "file:concat:a.mp4|b.mp4"},
        {"subfile,,start,0,end,1,,:in.mp4", false, "file:subfile,,start,0,end,1,,:in.mp4"},
        {"-out.mp4", false, "file:-out.mp4"},
        {"-", false, "file:-"},
        {"C:\\Users\\a\\in.mp4", true, "C:\\Users\\a\\in.mp4"},
        {"C:/Users/a/in.mp4", true, "C:/Users/a/in.mp4"},
        {"C:in.mp4", true, "C:in.mp4"},  // drive-relative
        {"C:in.mp4", false, "file:C:in.mp4"},
        {"\\\\server\\share\\in.mp4", true, "\\\\server\\share\\in.mp4"},
        {"dir\\file:x.mp4", true, "dir\\file:x.mp4"},
        {"dir\\file:x.mp4", false, "file:dir\\file:x.mp4"},  // '\\' is no separator there
        {"file:x.mp4", true, "file:file:x.mp4"},
        {"", false, ""},
    };
    for (const ArgumentCase& c : cases) {
        EXPECT_EQ(media_path_argument(c.path, c.windows), c.expected)
            << c.path << (c.windows ? " (windows)" : "");
    }
}

// The real tools open the prefixed names as the local files they are.
TEST(MediaPathArgument, RealToolsOpenHostileNamesAsLocalFiles) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
#ifdef _WIN32
    GTEST_SKIP() << "needs the real ffmpeg, which the Windows suite does not have";
#else
    test::TempFolder folder;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    for (const char* name : {"-dash.wav", "file:x.wav", "pipe:1", "http:x.wav"}) {
        const std::string argument = media_path_argument(name);
        // "-f wav": "pipe:1" has no extension to tell ffmpeg the format.
        const int status =
            test::shell("'" + test::real_ffmpeg() +
                        "' -nostdin -v error -f lavfi -i sine=d=0.2 -f wav -y '" + argument + "'");
        EXPECT_EQ(status, 0) << name;
        EXPECT_TRUE(std::filesystem::exists(folder.path() / name)) << name;
        const std::string probed = test::capture(
            "'" + test::real_ffprobe() +
            "' -v error -show_entries format=format_name -of default=nw=1:nk=1 '" + argument + "'");
        EXPECT_EQ(probed, "wav\n") << name;
    }
    std::filesystem::current_path(previous);
#endif
}

}  // namespace
}  // namespace tarnwick
