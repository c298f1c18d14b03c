#include "platform/archive.h"

#include <gtest/gtest.h>

#include <tuple>

#include "support/test_archive.h"
#include "support/test_support.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::TestMember;

struct FormatCase {
    std::string name;
    ArchiveFormat format;
};

// The Windows build reads only what Windows downloads come as (zip) and gzip; no xz.
const std::vector<FormatCase> kFormats =
    test::on_windows
        ? std::vector<FormatCase>{{"zip", ArchiveFormat::zip}, {"tar.gz", ArchiveFormat::tar_gz}}
        : std::vector<FormatCase>{{"zip", ArchiveFormat::zip},
                                  {"tar.xz", ArchiveFormat::tar_xz},
                                  {"tar.gz", ArchiveFormat::tar_gz}};

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(dest()); }
    fs::path dest() const { return folder_.path() / "work" / "dest"; }
    fs::path archive(const std::string& format) const {
        return folder_.path() / ("build." + format);
    }

    TempFolder folder_{"tarnwick_archive_"};
};

TEST_F(ArchiveTest, ExtractsEveryFormatBeneathTheDestination) {
    for (const auto& [name, format] : kFormats) {
        SCOPED_TRACE(name);
        const fs::path out = dest() / name;
        fs::create_directories(out);
        std::vector<TestMember> members = {
            TestMember::dir("ffmpeg-6.0/"), TestMember::dir("ffmpeg-6.0/bin/"),
            TestMember::file("ffmpeg-6.0/bin/ffmpeg", "#!/bin/sh\n", 0755),
            TestMember::file("ffmpeg-6.0/readme.txt", "hello", 0644)};
        // Creating symbolic links takes a privilege on Windows, which a user rarely has.
        if (!test::on_windows) {
            members.push_back(TestMember::symlink("ffmpeg-6.0/doc", "readme.txt"));
            members.push_back(TestMember::symlink("ffmpeg-6.0/bin/readme", "../readme.txt"));
        }
        test::make_test_archive(archive(name), name, members);
        ExtractResult result = extract_archive(archive(name), format, out);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.member_count, members.size());  // folders included
        EXPECT_EQ(test::read_file(out / "ffmpeg-6.0/bin/ffmpeg"), "#!/bin/sh\n");
        if (!test::on_windows) {
            EXPECT_EQ(test::mode_of(out / "ffmpeg-6.0/bin/ffmpeg") & 0111, 0111u);
            EXPECT_EQ(test::read_file(out / "ffmpeg-6.0/doc"), "hello");
            EXPECT_EQ(test::read_file(out / "ffmpeg-6.0/bin/readme"), "hello");
        }
    }
}

TEST_F(ArchiveTest, RefusesMembersThatWouldLandOutsideAndWritesNothingThere) {
    const fs::path outside = folder_.path() / "work";  // dest's parent
    const fs::path absolute_target = folder_.path() / "absolute_evil";
    // (what, members); every case must fail and leave no "evil" file outside dest.
    const std::vector<std::tuple<std::string, std::vector<TestMember>>> cases = {
        {"absolute path", {TestMember::file(test::utf8(absolute_target), "x")}},
        {"parent folder", {TestMember::file("ok.txt", "x"), TestMember::file("../evil", "x")}},
        {"parent folder deeper", {TestMember::file("a/b/../../../evil", "x")}},
        {"link to an absolute path",
         {TestMember::symlink("link", test::utf8(outside)), TestMember::file("link/evil", "x")}},
        {"link climbing out",
         {TestMember::symlink("a/link", "../.."), TestMember::file("a/link/evil", "x")}},
        {"link climbing out through a link to the top",
         {TestMember::symlink("top", "."), TestMember::symlink("link", "top/../.."),
          TestMember::file("link/evil", "x")}},
        {"hard link to a parent folder", {TestMember::hardlink("evil_link", "../evil_source")}},
    };
    test::write_file(outside / "evil_source", "secret", 0644);
    for (const std::string format : {"zip", "tar.gz"}) {
        for (const auto& [what, members] : cases) {
            if (format == "zip" && what.find("hard link") != std::string::npos)
                continue;
            SCOPED_TRACE(format + ": " + what);
            fs::remove_all(dest());
            fs::create_directories(dest());
            test::make_test_archive(archive(format), format, members);
            ExtractResult result = extract_archive(
                archive(format), format == "zip" ? ArchiveFormat::zip : ArchiveFormat::tar_gz,
                dest());
            EXPECT_FALSE(result.ok);
            EXPECT_FALSE(result.error.empty());
            EXPECT_FALSE(fs::exists(outside / "evil"));
            EXPECT_FALSE(fs::exists(folder_.path() / "evil"));
            EXPECT_FALSE(fs::exists(absolute_target));
            EXPECT_FALSE(fs::exists(dest() / "evil_link"));
        }
    }
}

TEST_F(ArchiveTest, BackslashesInZipNamesSeparateFolders) {
    test::make_test_archive(
        archive("zip"), "zip",
        {TestMember::file("pkg\\bin\\ffprobe.exe", "probe"), TestMember::file("..\\evil", "x")});
    const std::vector<std::string> names = list_zip_members(archive("zip"), nullptr);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].find("ffprobe.exe"), 8u);

    std::string error;
    EXPECT_TRUE(extract_zip_member(archive("zip"), "pkg\\bin\\ffprobe.exe", dest(), &error))
        << error;
    EXPECT_TRUE(extract_zip_member(archive("zip"), names[0], dest(), &error)) << error;
    EXPECT_EQ(test::read_file(dest() / "pkg/bin/ffprobe.exe"), "probe");

    EXPECT_FALSE(extract_zip_member(archive("zip"), "..\\evil", dest(), &error));
    EXPECT_FALSE(fs::exists(dest().parent_path() / "evil"));

    ExtractResult whole = extract_archive(archive("zip"), ArchiveFormat::zip, dest());
    EXPECT_FALSE(whole.ok);
    EXPECT_FALSE(fs::exists(dest().parent_path() / "evil"));
}

TEST_F(ArchiveTest, ExtractsOnlyTheNamedMember) {
    test::make_test_archive(archive("zip"), "zip",
                            {TestMember::file("a/bin/ffprobe.exe", "first"),
                             TestMember::file("b/bin/ffprobe.exe", "second")});
    std::string error;
    ASSERT_TRUE(extract_zip_member(archive("zip"), "b/bin/ffprobe.exe", dest(), &error)) << error;
    EXPECT_EQ(test::read_file(dest() / "b/bin/ffprobe.exe"), "second");
    EXPECT_FALSE(fs::exists(dest() / "a"));

    EXPECT_FALSE(extract_zip_member(archive("zip"), "c/bin/ffprobe.exe", dest(), &error));
    EXPECT_NE(error.find("c/bin/ffprobe.exe"), std::string::npos) << error;
}

TEST_F(ArchiveTest, UnreadableArchivesFailWithAnError) {
    test::write_file(folder_.path() / "garbage.zip", std::string(5000, 'x'), 0644);
    test::make_test_archive(archive("tar.gz"), "tar.gz", {TestMember::file("ffmpeg", "x")});
    // (archive, format read as)
    const std::vector<std::tuple<fs::path, ArchiveFormat>> cases = {
        {folder_.path() / "garbage.zip", ArchiveFormat::zip},
        {folder_.path() / "garbage.zip", ArchiveFormat::tar_xz},
        {archive("tar.gz"), ArchiveFormat::tar_xz},
        {folder_.path() / "missing.zip", ArchiveFormat::zip},
    };
    for (const auto& [path, format] : cases) {
        SCOPED_TRACE(test::utf8(path));
        ExtractResult result = extract_archive(path, format, dest());
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.error.empty());
    }
    std::string error;
    EXPECT_TRUE(list_zip_members(folder_.path() / "garbage.zip", &error).empty());
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace tarnwick::platform
