#include "platform/long_path.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace tarnwick::platform {
namespace {

// The extended form of a path on Windows, for paths that the plain form cannot reach; elsewhere
// every path stays as it is.
TEST(LongPathTest, ExtendsOnlyWhatThePlainFormCannotReach) {
    const std::string tail(240, 'x');
    if (!test::on_windows) {
        EXPECT_EQ(long_path(test::path("/tmp/" + tail)), test::path("/tmp/" + tail));
        EXPECT_EQ(extended_path(test::path("/tmp/a")), test::path("/tmp/a"));
        return;
    }
    EXPECT_EQ(test::utf8(long_path(test::path("C:\\v\\a.mp4"))), "C:\\v\\a.mp4");
    EXPECT_EQ(test::utf8(long_path(test::path("C:\\v\\" + tail + "\\a.mp4"))),
              "\\\\?\\C:\\v\\" + tail + "\\a.mp4");
    EXPECT_EQ(test::utf8(extended_path(test::path("C:/v/./w/../a.mp4"))), "\\\\?\\C:\\v\\a.mp4");
    EXPECT_EQ(test::utf8(extended_path(test::path("\\\\server\\share\\a.mp4"))),
              "\\\\?\\UNC\\server\\share\\a.mp4");
    EXPECT_EQ(test::utf8(extended_path(test::path("\\\\?\\C:\\a.mp4"))), "\\\\?\\C:\\a.mp4");
}

}  // namespace
}  // namespace tarnwick::platform
