#include "platform/checksum.h"

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "support/test_support.h"

namespace tarnwick::platform {
namespace {

constexpr const char* kSha256OfAbc =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kMd5OfAbc = "900150983cd24fb0d6963f7d28e17f72";

TEST(ChecksumTest, DigestsAFile) {
    test::TempFolder folder;
    test::write_file(folder / "abc", "abc", 0644);
    EXPECT_EQ(file_digest(folder / "abc", DigestKind::sha256).hex, kSha256OfAbc);
    EXPECT_EQ(file_digest(folder / "abc", DigestKind::md5).hex, kMd5OfAbc);
    DigestResult missing = file_digest(folder / "missing", DigestKind::sha256);
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.error.empty());
}

TEST(ChecksumTest, FindsTheDigestOfTheNamedFileInAPublishedList) {
    const std::string sha = kSha256OfAbc;
    const std::string other(64, 'e');
    // (listing, file name, kind, expected digest or nothing)
    const std::vector<std::tuple<std::string, std::string, DigestKind, std::optional<std::string>>>
        cases = {
            {other + "  a.zip\n" + sha + "  b.zip\n", "b.zip", DigestKind::sha256, sha},
            {other + " *b.zip\r\n", "b.zip", DigestKind::sha256, other},
            {"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855\n", "x.zip",
             DigestKind::sha256,
             "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
            {std::string(kMd5OfAbc) + "  ffmpeg-release-amd64-static.tar.xz\n",
             "ffmpeg-release-amd64-static.tar.xz", DigestKind::md5, kMd5OfAbc},
            {other + "  a.zip\n", "b.zip", DigestKind::sha256, std::nullopt},  // not listed
            {"<html>Not Found</html>\n", "b.zip", DigestKind::sha256, std::nullopt},
            {std::string(kMd5OfAbc) + "  b.zip\n", "b.zip", DigestKind::sha256, std::nullopt},
            {"", "b.zip", DigestKind::md5, std::nullopt},
        };
    for (const auto& [listing, name, kind, expected] : cases) {
        SCOPED_TRACE(listing);
        std::string error;
        EXPECT_EQ(find_published_digest(listing, name, kind, &error), expected);
        EXPECT_EQ(error.empty(), expected.has_value()) << error;
    }
}

}  // namespace
}  // namespace tarnwick::platform
