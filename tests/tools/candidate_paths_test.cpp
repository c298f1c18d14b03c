/*
 * Pins down, family by family, the exact ordered list of places where FFmpegManager looks for
 * ffmpeg. Each test sets the OS facts with use_os() before it asks for the list, so the Windows,
 * macOS and Linux rules are tested on whatever system runs the tests. Building the list has a side
 * effect the tests rely on too: it creates the install directory whose entry comes first.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/locator_sandbox.h"
#include "tools/ffmpeg_manager.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using strings = std::vector<std::string>;

using CandidatePathsTest = test::LocatorTest;

TEST_F(CandidatePathsTest, WindowsListsTenEntriesJoinedWithBackslashes) {
    const std::string t = temp.path().string();
    use_os("Windows", {{"LOCALAPPDATA", t + "/lad"}, {"USERPROFILE", "C:\\Users\\ann"}});
    // The variable's own '/' is kept and the rest is joined with backslashes. On POSIX a backslash
    // is an ordinary character, so `install` is there one folder in `t` named
    // "lad\Tarnwick\ffmpeg".
    const std::string install = t + "/lad\\Tarnwick\\ffmpeg";
    const std::string app_dir = app().string();
    EXPECT_EQ(FFmpegManager::_get_common_install_paths(),
              (strings{
                  install + "\\ffmpeg.exe",
                  install + "\\bin\\ffmpeg.exe",
                  app_dir + "\\ffmpeg\\bin\\ffmpeg.exe",
                  app_dir + "\\ffmpeg\\ffmpeg.exe",
                  app_dir + "\\ffmpeg.exe",
                  "C:\\ffmpeg\\bin\\ffmpeg.exe",
                  "C:\\Program Files\\ffmpeg\\bin\\ffmpeg.exe",
                  "C:\\Program Files (x86)\\ffmpeg\\bin\\ffmpeg.exe",
                  "C:\\Users\\ann\\ffmpeg\\bin\\ffmpeg.exe",
                  t + "/lad\\ffmpeg\\bin\\ffmpeg.exe",
              }));
    EXPECT_TRUE(fs::is_directory(install)) << "building the list creates the install directory";
}

TEST_F(CandidatePathsTest, WindowsEntriesOfUnsetVariablesAreRelative) {
    use_os("Windows");
    strings paths = FFmpegManager::_get_common_install_paths();
    ASSERT_EQ(paths.size(), 10u);
    // Without LOCALAPPDATA the install directory falls back to AppData\Local beneath the home
    // folder. The plain entries have no such fallback: USERPROFILE (entry 8) and LOCALAPPDATA
    // (entry 9) drop out, which leaves the same relative path twice.
    EXPECT_EQ(paths[0], test::utf8(home()) + "\\AppData\\Local\\Tarnwick\\ffmpeg\\ffmpeg.exe");
    EXPECT_EQ(paths[8], "ffmpeg\\bin\\ffmpeg.exe");
    EXPECT_EQ(paths[9], "ffmpeg\\bin\\ffmpeg.exe");
}

TEST_F(CandidatePathsTest, MacosListsSevenEntries) {
    use_os("Darwin");
    // The family joins with '/' (on Windows after the folders' own backslashes).
    const std::string h = test::utf8(home());
    const std::string a = test::utf8(app());
    const std::string install = h + "/Library/Application Support/Tarnwick/ffmpeg";
    EXPECT_EQ(FFmpegManager::_get_common_install_paths(), (strings{
                                                              install + "/ffmpeg",
                                                              a + "/ffmpeg/ffmpeg",
                                                              a + "/ffmpeg",
                                                              "/usr/local/bin/ffmpeg",
                                                              "/opt/homebrew/bin/ffmpeg",
                                                              "/usr/bin/ffmpeg",
                                                              h + "/bin/ffmpeg",
                                                          }));
    EXPECT_TRUE(fs::is_directory(test::path(install)));
}

TEST_F(CandidatePathsTest, LinuxAndEveryOtherFamilyListNineEntries) {
    for (const char* os_name : {"Linux", "FreeBSD"}) {
        SCOPED_TRACE(os_name);
        // Removes what the round before created, so that the last check shows this round's call
        // making the directory.
        fs::remove_all(home() / ".local");
        use_os(os_name);
        const std::string h = test::utf8(home());
        const std::string a = test::utf8(app());
        EXPECT_EQ(FFmpegManager::_get_common_install_paths(),
                  (strings{
                      h + "/.local/share/tarnwick/ffmpeg/ffmpeg",
                      a + "/ffmpeg/ffmpeg",
                      a + "/ffmpeg",
                      "/usr/bin/ffmpeg",
                      "/usr/local/bin/ffmpeg",
                      "/bin/ffmpeg",
                      "/snap/bin/ffmpeg",
                      h + "/.local/bin/ffmpeg",
                      h + "/bin/ffmpeg",
                  }));
        EXPECT_TRUE(fs::is_directory(linux_install_dir()));
    }
}

TEST_F(CandidatePathsTest, AnFfmpegFolderBesideTheProgramMakesWindowsEntriesRepeat) {
    // With this folder present the install directory is the program's own ffmpeg folder: entry 0
    // becomes app\ffmpeg\ffmpeg.exe, the same as entry 3, and entry 1 its bin version, the same as
    // entry 2. Repeats stay in the list, so it still has ten entries.
    fs::create_directories(temp.path() / "app\\ffmpeg");
    use_os("Windows", {{"LOCALAPPDATA", (temp / "lad").string()}});
    strings paths = FFmpegManager::_get_common_install_paths();
    ASSERT_EQ(paths.size(), 10u);
    EXPECT_EQ(paths[0], paths[3]);
    EXPECT_EQ(paths[1], paths[2]);
    // The folder under LOCALAPPDATA is not created when the one beside the program serves.
    EXPECT_FALSE(fs::exists(temp.path() / "lad\\Tarnwick\\ffmpeg"));
}

TEST_F(CandidatePathsTest, AnInstallDirectoryThatCannotBeCreatedFailsTheList) {
    // An empty file takes the directory's name, so creating the directory fails and the exception
    // reaches the caller.
    test::write_file(linux_install_dir(), "", 0644);
    use_os("Linux");
    EXPECT_THROW(FFmpegManager::_get_common_install_paths(), fs::filesystem_error);
}

}  // namespace
}  // namespace tarnwick
