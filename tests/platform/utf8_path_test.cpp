#include "platform/utf8_path.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/utf8_text.h"
#include "support/test_support.h"

namespace tarnwick::platform {
namespace {

// Names outside every ANSI code page must survive the trip text -> path -> file -> text.
TEST(Utf8Path, NonAsciiNamesRoundTripThroughTheFileSystem) {
    test::TempFolder folder;
    for (const std::string name : {"J\xC3\xBCrgen.mp4", "\xE6\x97\xA5\xE6\x9C\xAC.mp4",
                                   "emoji \xF0\x9F\x8E\xAC.mp4", "plain.mp4"}) {
        const std::filesystem::path path = folder.path() / path_from_utf8(name);
        std::ofstream(path) << "x";
        ASSERT_TRUE(std::filesystem::exists(path)) << name;
        EXPECT_EQ(path_to_utf8(path.filename()), name);
        bool listed = false;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            listed = listed || path_to_utf8(entry.path().filename()) == name;
        EXPECT_TRUE(listed) << name;
    }
}

// Text that is not UTF-8 names no file on Windows, where names are UTF-16: it is reported, never
// replaced by something else. On POSIX a name is any byte string and is taken as it is.
TEST(Utf8Path, TextThatIsNotUtf8IsRefusedOnWindows) {
    for (const std::string bad :
         {"bad \xFF.mp4", "cut \xE6\x97", "overlong \xC0\xAF", "surrogate \xED\xA0\x80"}) {
        SCOPED_TRACE(escape_invalid_utf8(bad));
#ifdef _WIN32
        EXPECT_THROW(path_from_utf8(bad), std::invalid_argument);
#else
        EXPECT_EQ(path_from_utf8(bad).native(), bad);
#endif
    }
#ifdef _WIN32
    // A name with an unpaired surrogate (which NTFS allows) has no UTF-8 form.
    EXPECT_THROW(path_to_utf8(std::filesystem::path(std::wstring{L'a', wchar_t(0xD800)})),
                 std::invalid_argument);
#endif
}

TEST(Utf8Text, EscapesOnlyTheBytesThatAreNotWellFormed) {
    // (text, escaped)
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"J\xC3\xBCrgen \xF0\x9F\x8E\xAC \xF4\x8F\xBF\xBF",
         "J\xC3\xBCrgen \xF0\x9F\x8E\xAC \xF4\x8F\xBF\xBF"},
        {"a\xFF"
         "b",
         "a\\xFFb"},
        {"stray \x80", "stray \\x80"},
        {"cut \xE6\x97", "cut \\xE6\\x97"},
        {"overlong \xC0\xAF \xE0\x80\xAF", "overlong \\xC0\\xAF \\xE0\\x80\\xAF"},
        {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
        {"too high \xF4\x90\x80\x80", "too high \\xF4\\x90\\x80\\x80"},
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(escape_invalid_utf8(text), escaped);
}

}  // namespace
}  // namespace tarnwick::platform
