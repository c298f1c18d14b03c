#include "platform/fs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "support/test_support.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

using test::mode_of;

TEST(TempDirTest, CreatesPrivateUniqueDirectoryInTheSystemTempFolder) {
    test::TempFolder base;
    test::ScopedEnv tmpdir(test::temp_dir_variable, test::utf8(base.path()));
    TempDir first("silence_remover_");
    TempDir second("silence_remover_");
    EXPECT_NE(first.path(), second.path());
    EXPECT_EQ(first.path().parent_path(), base.path());
    EXPECT_EQ(first.path().filename().string().rfind("silence_remover_", 0), 0u);
    EXPECT_GT(first.path().filename().string().size(), std::string("silence_remover_").size());
    EXPECT_TRUE(fs::is_directory(first.path()));
    // Windows keeps the user's temporary folder private to the user instead.
    if (!test::on_windows) {
        EXPECT_EQ(mode_of(first.path()), 0700u);
    }
}

TEST(TempDirTest, RemovesItsTreeWhenDestroyedEvenWithReadOnlyParts) {
    fs::path path;
    {
        TempDir dir("ffmpeg_download_");
        path = dir.path();
        test::write_file(path / "sub" / "deeper" / "file.bin", "data", 0444);
        test::write_file(path / "top.txt", "x", 0000);
        fs::permissions(path / "sub" / "deeper", fs::perms::owner_read | fs::perms::owner_exec);
        if (!test::on_windows)  // symbolic links need a privilege there
            fs::create_symlink("/nonexistent/target", path / "dangling");
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

TEST(TempDirTest, ReleaseKeepsTheDirectoryAndMoveTransfersOwnership) {
    fs::path kept;
    fs::path moved_path;
    {
        TempDir dir("tarnwick_keep_");
        kept = dir.release();
        EXPECT_TRUE(dir.path().empty());

        TempDir source("tarnwick_move_");
        moved_path = source.path();
        TempDir target(std::move(source));
        EXPECT_EQ(target.path(), moved_path);
        EXPECT_TRUE(source.path().empty());
    }
    EXPECT_TRUE(fs::is_directory(kept));
    EXPECT_FALSE(fs::exists(moved_path));
    remove_all_quietly(kept);
    EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDirTest, ExplicitRemoveIsFinal) {
    TempDir dir("tarnwick_remove_");
    fs::path path = dir.path();
    dir.remove();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(dir.path().empty());
    dir.remove();  // a second removal is harmless
}

TEST(TempDirTest, CreationFailureNamesThePathAndTheError) {
    test::TempFolder base;
    test::ScopedEnv tmpdir(test::temp_dir_variable, test::utf8(base.path()));
    try {
        TempDir dir("missing_folder/tarnwick_");
        ADD_FAILURE() << "created " << test::utf8(dir.path());
    } catch (const std::system_error& error) {
        // ERROR_PATH_NOT_FOUND on Windows.
        EXPECT_EQ(error.code().value(), test::on_windows ? 3 : ENOENT);
        EXPECT_NE(std::string(error.what()).find(test::utf8(base / "missing_folder")),
                  std::string::npos)
            << error.what();
    }
}

TEST(FsHelpersTest, ExecutableTestAndModeBits) {
    TARNWICK_SKIP_ON_WINDOWS("mode bits and the execute permission");
    test::TempFolder folder;
    auto file = folder / "tool";
    test::write_file(file, "#!/bin/sh\n", 0644);
    EXPECT_FALSE(is_executable(file));
    set_mode(file, 0755);
    EXPECT_EQ(mode_of(file), 0755u);
    EXPECT_TRUE(is_executable(file));
    EXPECT_FALSE(is_executable(folder / "missing"));
    EXPECT_THROW(set_mode(folder / "missing", 0755), fs::filesystem_error);
}

TEST(FsHelpersTest, CopyKeepsContentsModeAndTimes) {
    test::TempFolder folder;
    auto from = folder / "ffmpeg";
    std::string contents(300000, '\0');
    for (std::size_t i = 0; i < contents.size(); ++i)
        contents[i] = static_cast<char>(i * 7);
    test::write_file(from, contents, 0751);
    // Whole seconds: wine's file times keep no more.
    const auto stamp = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() -
                                                                std::chrono::hours(24 * 40));
    fs::last_write_time(from, stamp);

    auto to = folder / "install" / "ffmpeg";
    fs::create_directories(to.parent_path());
    copy_file_with_metadata(from, to);
    EXPECT_EQ(test::read_file(to), contents);
    EXPECT_EQ(mode_of(to), mode_of(from));
    EXPECT_EQ(fs::last_write_time(to), stamp);
    // Nothing but the copy is left in the target folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(to.parent_path()), fs::directory_iterator()), 1);
}

TEST(FsHelpersTest, CopyReplacesAnExistingReadOnlyTarget) {
    test::TempFolder folder;
    auto from = folder / "new";
    auto to = folder / "old";
    test::write_file(from, "new contents", 0755);
    test::write_file(to, "old contents that were longer", 0444);
    copy_file_with_metadata(from, to);
    EXPECT_EQ(test::read_file(to), "new contents");
    EXPECT_EQ(mode_of(to), mode_of(from));
}

TEST(FsHelpersTest, FailedCopyThrowsAndLeavesNothingBehind) {
    test::TempFolder folder;
    test::write_file(folder / "target_dir" / "keep", "x");
    EXPECT_THROW(copy_file_with_metadata(folder / "missing", folder / "to"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(folder / "to"));
    // Copying onto a directory fails, and the half-made copy beside it is removed.
    test::write_file(folder / "source", "data");
    EXPECT_THROW(copy_file_with_metadata(folder / "source", folder / "target_dir"),
                 fs::filesystem_error);
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 2u);  // "source" and "target_dir"
}

TEST(FsHelpersTest, RemoveAllQuietlyNeverThrows) {
    test::TempFolder folder;
    test::write_file(folder / "file", "x");
    remove_all_quietly(folder / "file");
    remove_all_quietly(folder / "missing");
    remove_all_quietly("");
    EXPECT_FALSE(fs::exists(folder / "file"));
}

}  // namespace
}  // namespace tarnwick::platform
