#include "platform/staged_output.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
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
#include "platform/long_path.h"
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
    // Writes `content` as a finished file for final_ and commits it, which must fail; the error.
    std::string commit_failing(const std::string& content) {
        StagedOutput staged(final_);
        std::ofstream(staged.path(), std::ios::binary | std::ios::trunc) << content;
        try {
            staged.commit();
        } catch (const std::system_error& error) {
            EXPECT_TRUE(staged.committed()) << "the finished file was not kept";
            return error.what();
        }
        ADD_FAILURE() << "the replace did not fail";
        return {};
    }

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

// A finished file that cannot take the output's place is not thrown away: it stays beside the
// output under a name that says what it is, the error says where, and the output is untouched.
TEST_F(StagedOutputTest, AFinishedFileThatCannotReplaceTheOutputIsKeptBesideIt) {
    // A folder that is not empty cannot be replaced by a file, on any system.
    test::write_file(final_ / "inside.txt", "x", 0644);

    const std::string first = commit_failing("first render");
    const std::string second = commit_failing("second render");

    EXPECT_NE(
        first.find("cannot replace " + test::utf8(final_) + " (the finished file is kept as " +
                   test::utf8(folder_ / "out (new).mp4") + ")"),
        std::string::npos)
        << first;
    EXPECT_NE(second.find("kept as " + test::utf8(folder_ / "out (new 2).mp4")), std::string::npos)
        << second;
    EXPECT_EQ(test::read_file(folder_ / "out (new).mp4"), "first render");
    EXPECT_EQ(test::read_file(folder_ / "out (new 2).mp4"), "second render");
    EXPECT_EQ(test::read_file(final_ / "inside.txt"), "x");
    EXPECT_EQ(names_in(folder_.path()),
              (std::set<std::string>{"out (new 2).mp4", "out (new).mp4", "out.mp4"}));
}

// On Windows another program that has the old output open without delete sharing (a player, an
// editor) keeps it from being replaced; the finished render is kept beside it.
TEST_F(StagedOutputTest, AnOutputHeldOpenElsewhereKeepsTheFinishedFileBesideIt) {
#ifndef _WIN32
    GTEST_SKIP() << "Windows only: POSIX replaces a file whoever has it open";
#else
    test::write_file(final_, "the old output", 0644);
    {
        const HANDLE held =
            ::CreateFileW(final_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const std::string what = commit_failing("the new render");
        ::CloseHandle(held);
        EXPECT_NE(what.find("kept as " + test::utf8(folder_ / "out (new).mp4")), std::string::npos)
            << what;
    }
    EXPECT_EQ(test::read_file(final_), "the old output");
    EXPECT_EQ(test::read_file(folder_ / "out (new).mp4"), "the new render");
    EXPECT_EQ(names_in(folder_.path()), (std::set<std::string>{"out (new).mp4", "out.mp4"}));
#endif
}

// An output whose path comes near the 260 characters a plain Windows path reaches: the temporary
// file beside it, about 20 characters longer, goes past them, and is still made, written, found
// and moved into place, and the output's own name stays as plain as it was given.
TEST_F(StagedOutputTest, AnOutputNearThePathLengthLimitIsWrittenWhole) {
    fs::path folder = folder_.path();
    while (test::utf8(folder).size() < 190)
        folder /= "a folder of a project with a long name";
    fs::create_directories(folder);
    std::string name = "interview";
    const std::size_t length = test::utf8(folder).size() + 1 + name.size() + 4;
    name += std::string(length < 255 ? 255 - length : 0, 'x');
    const fs::path final_path = folder / (name + ".mp4");
    ASSERT_EQ(test::utf8(final_path).size(), 255u);
    test::write_file(long_path(final_path), "the old output", 0644);
    {
        StagedOutput staged(final_path);
        EXPECT_GT(test::utf8(staged.path()).size(), 260u);
        // Windows itself refuses such a plain path (wine does not); the extended form reaches it.
        if (test::on_windows) {
            EXPECT_EQ(test::utf8(staged.path()).rfind("\\\\?\\", 0), 0u) << staged.path();
        }
        std::ofstream(staged.path(), std::ios::binary | std::ios::trunc) << "the new render";
        EXPECT_TRUE(staged.has_content());
        staged.commit();
    }
    EXPECT_EQ(test::read_file(long_path(final_path)), "the new render");
    EXPECT_EQ(names_in(long_path(folder)), std::set<std::string>{name + ".mp4"});
}

TEST(KeptFileNameTest, SaysWhatTheFileIsAndKeepsTheExtension) {
    EXPECT_EQ(kept_file_name("out.mp4", 1), "out (new).mp4");
    EXPECT_EQ(kept_file_name("out.mp4", 3), "out (new 3).mp4");
    EXPECT_EQ(kept_file_name("a.b.mkv", 1), "a.b (new).mkv");
    EXPECT_EQ(kept_file_name("no extension", 2), "no extension (new 2)");
    EXPECT_EQ(kept_file_name(".mp4", 1), ".mp4 (new)");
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

// The sweep removes only what this program made and whose run is gone: a folder it made (with
// its owner file) that nobody holds and that has been left alone. A folder of the same name that
// somebody else made, with their files in it, is never touched, nor a link of such a name, nor
// what a link inside a leftover points to.
TEST(TempDirSweepTest, RemovesOnlyWorkDirectoriesThisProgramMadeWhoseOwnerIsGone) {
    if (test::on_windows)
        GTEST_SKIP() << "ages folders with last_write_time, which mingw's library cannot set on a "
                        "folder";
    test::TempFolder base;
    test::TempFolder elsewhere;
    test::ScopedEnv tmpdir(test::temp_dir_variable, test::utf8(base.path()));
    // A run that was killed leaves its folder unmarked, as a released TempDir is.
    const fs::path leftover = TempDir("silence_remover_").release();
    test::write_file(leftover / "segment_000.mp4", "x", 0644);
    const fs::path kept_target = elsewhere / "the user's notes.txt";
    test::write_file(kept_target, "notes", 0600);
    fs::create_symlink(kept_target, leftover / "link_out");
    const fs::path young = TempDir("silence_remover_").release();
    const fs::path other_prefix = TempDir("tarnwick_render_").release();
    // Folders of a matching name that this program did not make.
    const fs::path users_folder = base / "silence_remover_holiday";
    test::write_file(users_folder / "photo.jpg", "a photo", 0644);
    const fs::path forged = base / "silence_remover_forged";
    test::write_file(elsewhere / "mark", kTempDirOwnerText, 0644);
    fs::create_directories(forged);
    fs::create_symlink(elsewhere / "mark", forged / kTempDirOwnerFile);
    const fs::path marked_elsewhere = elsewhere / "project";
    test::write_file(marked_elsewhere / kTempDirOwnerFile, kTempDirOwnerText, 0644);
    test::write_file(marked_elsewhere / "cut.mp4", "the user's video", 0644);
    const fs::path link = base / "silence_remover_link";
    fs::create_symlink(marked_elsewhere, link);
    TempDir live("silence_remover_");
    for (const fs::path& path :
         {leftover, other_prefix, users_folder, forged, marked_elsewhere, live.path()})
        age(path);

    TempDir next("silence_remover_");

    EXPECT_FALSE(fs::exists(leftover));
    for (const fs::path& path :
         {young, other_prefix, users_folder, forged, live.path(), next.path(), marked_elsewhere})
        EXPECT_TRUE(fs::is_directory(path)) << path;
    EXPECT_EQ(test::read_file(users_folder / "photo.jpg"), "a photo");
    EXPECT_EQ(test::read_file(marked_elsewhere / "cut.mp4"), "the user's video");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test::read_file(kept_target), "notes");
    EXPECT_EQ(fs::status(kept_target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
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
