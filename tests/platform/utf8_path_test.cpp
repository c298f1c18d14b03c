#include "platform/utf8_path.h"

#include <gtest/gtest.h>

#include <fstream>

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

}  // namespace
}  // namespace tarnwick::platform
