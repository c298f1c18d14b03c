#include "platform/staged_output.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "platform/fs.h"
#include "platform/owner_lock.h"
#include "support/fake_tool.h"
#include "support/test_support.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(test::utf8(entry.path().filename()));
    return names;
}

// Makes an entry look as if it had been left alone for a minute.
void age(const fs::path& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - 60s);
}

TEST(StagedFileNameTest, KeepsTheExtensionTheToolsChooseTheFormatBy) {
    struct Case {
        std::string final_name;
        std::string staged;
    };
    const Case cases[] = {
        {"out.mp4", ".out.tarnwick-k3j9x2aa.mp4"},
        {"a.b.mkv", ".a.b.tarnwick-k3j9x2aa.mkv"},
        {"no extension", ".no extension.tarnwick-k3j9x2aa"},
        {".mp4", "..tarnwick-k3j9x2aa.mp4"},  // ffmpeg reads ".mp4" as an mp4 name too
        {"-x:y 'ü'.mov", ".-x:y 'ü'.tarnwick-k3j9x2aa.mov"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(staged_file_name(c.final_name, "k3j9x2aa"), c.staged) << c.final_name;
        EXPECT_TRUE(is_staged_file_name(c.staged)) << c.staged;
    }
    // A long name is shortened at a character boundary and stays within 255 bytes.
    std::string long_name;
    for (int i = 0; i < 120; ++i)
        long_name += "é";
    const std::string shortened = staged_file_name(long_name + ".mp4", "k3j9x2aa");
    EXPECT_LE(shortened.size(), 255u);
    EXPECT_TRUE(is_staged_file_name(shortened));
    EXPECT_EQ(shortened.substr(shortened.size() - 4), ".mp4");
    EXPECT_EQ((shortened.find(".tarnwick-") - 1) % 2, 0u) << "a two-byte character was cut";

    for (const char* other :
         {"out.mp4", ".out.mp4", ".out.tarnwick-K3J9X2AA.mp4", ".out.tarnwick-k3j9.mp4",
          ".out.tarnwick-k3j9x2aa.mp4.part", "out.tarnwick-k3j9x2aa.mp4"}) {
        EXPECT_FALSE(is_staged_file_name(other)) << other;
    }
}

class StagedOutputTest : public testing::Test {
protected:
    test::TempFolder folder_;
    fs::path final_ = folder_ / "out.mp4";
};

TEST_F(StagedOutputTest, CommitReplacesTheFileInOneStepAndKeepsItsMode) {
    test::write_file(final_, "old content", 0640);
    {
        StagedOutput staged(final_);
        EXPECT_EQ(staged.path().parent_path(), folder_.path());
        EXPECT_TRUE(is_staged_file_name(test::utf8(staged.path().filename())));
        EXPECT_EQ(staged.path().extension(), ".mp4");
        std::ofstream(staged.path(), std::ios::binary | std::ios::trunc) << "new content";
        EXPECT_EQ(test::read_file(final_), "old content");
        staged.commit();
        EXPECT_TRUE(staged.committed());
    }
    EXPECT_EQ(test::read_file(final_), "new content");
    if (!test::on_windows) {
        EXPECT_EQ(test::mode_of(final_), 0640u);
    }
    EXPECT_EQ(names_in(folder_.path()), std::set<std::string>{"out.mp4"});
}

TEST_F(StagedOutputTest, NewFileGetsTheModeAToolWouldGiveIt) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: permission bits and the umask";
#else
    const mode_t previous = ::umask(022);
    {
        StagedOutput staged(final_);
        staged.commit();
    }
    ::umask(previous);
    EXPECT_EQ(test::mode_of(final_), 0644u);
#endif
}

TEST_F(StagedOutputTest, WithoutCommitNothingChanges) {
    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "existing output" : "no output");
        fs::remove(final_);
        if (existing)
            test::write_file(final_, "keep me", 0644);
        {
            StagedOutput staged(final_);
            std::ofstream(staged.path(), std::ios::binary) << "half a video";
        }
        EXPECT_EQ(fs::exists(final_), existing);
        if (existing) {
            EXPECT_EQ(test::read_file(final_), "keep me");
        }
        EXPECT_EQ(names_in(folder_.path()).size(), existing ? 1u : 0u);
    }
}

TEST_F(StagedOutputTest, SymbolicLinkKeepsPointingAtTheReplacedFile) {
    TARNWICK_SKIP_ON_WINDOWS("symbolic links need a privilege on Windows");
    fs::create_directories(folder_ / "real");
    test::write_file(folder_ / "real" / "video.mp4", "old", 0644);
    fs::create_symlink("real/video.mp4", final_);
    {
        StagedOutput staged(final_);
        EXPECT_EQ(staged.path().parent_path(), fs::canonical(folder_ / "real"));
        std::ofstream(staged.path(), std::ios::binary) << "new";
        staged.commit();
    }
    EXPECT_TRUE(fs::is_symlink(final_));
    EXPECT_EQ(test::read_file(folder_ / "real" / "video.mp4"), "new");
    EXPECT_EQ(names_in(folder_ / "real"), std::set<std::string>{"video.mp4"});
}

TEST_F(StagedOutputTest, FailedCommitNamesThePathAndLeavesEverythingAsItWas) {
    // A folder that is not empty cannot be replaced by a file.
    test::write_file(final_ / "inside.txt", "x", 0644);
    std::optional<std::system_error> failure;
    {
        StagedOutput staged(final_);
        try {
            staged.commit();
        } catch (const std::system_error& error) {
            failure = error;
        }
        EXPECT_FALSE(staged.committed());
    }
    ASSERT_TRUE(failure);
    EXPECT_NE(std::string(failure->what()).find("cannot replace " + test::utf8(final_)),
              std::string::npos)
        << failure->what();
    EXPECT_EQ(names_in(folder_.path()), std::set<std::string>{"out.mp4"});
    EXPECT_EQ(test::read_file(final_ / "inside.txt"), "x");
}

TEST_F(StagedOutputTest, FolderThatCannotBeWrittenIsAnErrorNamingIt) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: a folder's permission bits";
#else
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    fs::permissions(folder_.path(), fs::perms::owner_read | fs::perms::owner_exec);
    try {
        StagedOutput staged(final_);
        ADD_FAILURE() << "created " << staged.path();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::permission_denied);
        EXPECT_NE(std::string(error.what()).find(test::utf8(folder_.path())), std::string::npos);
    }
    fs::permissions(folder_.path(), fs::perms::owner_all);
#endif
}

// A killed run leaves its temporary file unmarked; the next run in that folder removes it, but
// never a file that is still marked, was written a moment ago, or is not such a temporary file.
TEST_F(StagedOutputTest, NextRunRemovesOnlyTheLeftoversOfKilledRuns) {
    const fs::path leftover = folder_ / ".take.tarnwick-aaaaaaaa.mp4";
    const fs::path fresh = folder_ / ".take.tarnwick-bbbbbbbb.mp4";
    const fs::path lookalike = folder_ / ".take.tarnwick-cc.mp4";
    const fs::path user_file = folder_ / "take.mp4";
    for (const fs::path& path : {leftover, fresh, lookalike, user_file})
        test::write_file(path, "x", 0644);
    StagedOutput live(folder_ / "live.mp4");  // marked by this process
    for (const fs::path& path : {leftover, lookalike, user_file, live.path()})
        age(path);

    StagedOutput next(final_);

    EXPECT_FALSE(fs::exists(leftover));
    for (const fs::path& path : {fresh, lookalike, user_file, live.path(), next.path()})
        EXPECT_TRUE(fs::exists(path)) << path;
}

TEST(TempDirSweepTest, RemovesOnlyWorkDirectoriesWhoseOwnerIsGone) {
    if (test::on_windows)
        GTEST_SKIP() << "ages folders with last_write_time, which mingw's library cannot set on a "
                        "folder";
    test::TempFolder base;
    test::ScopedEnv tmpdir(test::temp_dir_variable, test::utf8(base.path()));
    const fs::path leftover = base / "silence_remover_dead01";
    const fs::path young = base / "silence_remover_young1";
    const fs::path other_prefix = base / "tarnwick_render_dead01";
    test::write_file(leftover / "segment_000.mp4", "x", 0644);
    fs::create_directories(young);
    test::write_file(other_prefix / "filter.txt", "x", 0644);
    if (!test::on_windows)  // symbolic links need a privilege there
        fs::create_symlink(leftover, base / "silence_remover_link");
    TempDir live("silence_remover_");
    for (const fs::path& path : {leftover, other_prefix, live.path()})
        age(path);

    TempDir next("silence_remover_");

    EXPECT_FALSE(fs::exists(leftover));
    for (const fs::path& path : {young, other_prefix, live.path(), next.path()})
        EXPECT_TRUE(fs::is_directory(path)) << path;
    if (!test::on_windows) {
        EXPECT_TRUE(fs::is_symlink(base / "silence_remover_link"));
    }
}

// The mark goes with the process, however it ends.
TEST(OwnerLockTest, MarkOfAKilledProcessIsGone) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: fork";
#else
    test::TempFolder folder;
    const fs::path marked = folder / "marked";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        std::optional<OwnerLock> lock = OwnerLock::create_file(marked);
        const char byte = lock ? 1 : 0;
        ssize_t written = ::write(ready[1], &byte, 1);
        (void)written;
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, 1);
    age(marked);
    EXPECT_FALSE(OwnerLock::is_abandoned(marked, kLeftoverQuietTime));

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(OwnerLock::is_abandoned(marked, kLeftoverQuietTime));
    EXPECT_FALSE(OwnerLock::is_abandoned(marked, std::chrono::seconds(3600)));
#endif
}

TEST(SameFileTest, NamesThatReachOneFile) {
    test::TempFolder folder;
    test::write_file(folder / "in.mp4", "video", 0644);
    test::write_file(folder / "other.mp4", "video", 0644);
    fs::create_directories(folder / "sub");
    if (!test::on_windows)  // symbolic links need a privilege there
        fs::create_symlink(folder / "in.mp4", folder / "link.mp4");
    fs::create_hard_link(folder / "in.mp4", folder / "hard.mp4");
    test::ScopedWorkingDirectory here(folder.path());
    struct Case {
        fs::path other;
        bool same;
    };
    const Case cases[] = {
        {folder / "in.mp4", true},
        {"in.mp4", true},
        {"sub/../in.mp4", true},
        {"./in.mp4", true},
        {folder / "link.mp4", !test::on_windows},
        {folder / "hard.mp4", true},
        {folder / "other.mp4", false},
        {"file:in.mp4", false},  // a file of that very name, which the tools are given as such
        {folder / "missing.mp4", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(same_file(folder / "in.mp4", c.other), c.same) << c.other;
}

}  // namespace
}  // namespace tarnwick::platform
