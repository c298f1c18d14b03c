#include <gtest/gtest.h>

#include <filesystem>

#include "support/locator_sandbox.h"
#include "tools/ffmpeg_manager.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

struct PerUserCase {
    const char* name;
    const char* os_name;
    std::map<std::string, std::string> env;  // "{temp}" stands for the test's temp folder
    const char* expected;  // "{temp}" as above, "{home}" for the home folder, then as joined
};

void PrintTo(const PerUserCase& c, std::ostream* out) {
    *out << c.name;
}

// The text with "{temp}" and "{home}" replaced by those folders as the OS writes them.
std::string with_folders(std::string text, const fs::path& temp, const fs::path& home) {
    for (const auto& [name, folder] : {std::pair{"{temp}", temp}, std::pair{"{home}", home}}) {
        if (auto at = text.find(name); at != std::string::npos)
            text.replace(at, std::string(name).size(), test::utf8(folder));
    }
    return text;
}

class PerUserInstallDirTest : public test::LocatorTest,
                              public testing::WithParamInterface<PerUserCase> {};

TEST_P(PerUserInstallDirTest, IsChosenByTheOsNameAndCreated) {
    const PerUserCase& c = GetParam();
    std::map<std::string, std::string> env;
    for (const auto& [name, value] : c.env)
        env[name] = with_folders(value, temp.path(), home());
    use_os(c.os_name, env);

    const std::string expected = with_folders(c.expected, temp.path(), home());
    EXPECT_EQ(FFmpegManager::get_install_dir(), expected);
    EXPECT_TRUE(fs::is_directory(test::path(expected)));
    // A second call finds the folder in place and is no error.
    EXPECT_EQ(FFmpegManager::get_install_dir(), expected);
}

// On POSIX a backslash is an ordinary character, so the Windows folders come out as one oddly
// named entry inside the temp folder, and on Windows the POSIX families' '/' separates folders as
// well; the text is what matters.
INSTANTIATE_TEST_SUITE_P(
    Cases, PerUserInstallDirTest,
    testing::Values(
        PerUserCase{"Linux", "Linux", {}, "{home}/.local/share/tarnwick/ffmpeg"},
        PerUserCase{"OtherOs", "FreeBSD", {}, "{home}/.local/share/tarnwick/ffmpeg"},
        PerUserCase{"Darwin", "Darwin", {}, "{home}/Library/Application Support/Tarnwick/ffmpeg"},
        PerUserCase{"WindowsLocalAppData",
                    "Windows",
                    {{"LOCALAPPDATA", "{temp}/lad"}},
                    "{temp}/lad\\Tarnwick\\ffmpeg"},
        PerUserCase{"WindowsWithoutLocalAppData",
                    "Windows",
                    {{"USERPROFILE", "{temp}/profile"}},
                    "{home}\\AppData\\Local\\Tarnwick\\ffmpeg"},
        PerUserCase{"WindowsEmptyLocalAppData",
                    "Windows",
                    {{"LOCALAPPDATA", ""}},
                    "{home}\\AppData\\Local\\Tarnwick\\ffmpeg"}),
    [](const auto& info) { return std::string(info.param.name); });

using InstallDirTest = test::LocatorTest;

TEST_F(InstallDirTest, AnFfmpegEntryBesideTheProgramIsTheInstallDirectory) {
    TARNWICK_SKIP_ON_WINDOWS("the Linux family joins the path with '/'");
    for (bool as_folder : {true, false}) {
        SCOPED_TRACE(as_folder ? "folder" : "file");
        fs::remove_all(app() / "ffmpeg");
        if (as_folder) {
            fs::create_directories(app() / "ffmpeg");
        } else {
            test::write_file(app() / "ffmpeg", "not a folder", 0644);
        }
        use_os("Linux");
        EXPECT_EQ(FFmpegManager::get_install_dir(), (app() / "ffmpeg").string());
        EXPECT_FALSE(fs::exists(home() / ".local")) << "no per-user folder is created";
    }
}

TEST_F(InstallDirTest, AnFfmpegEntryBesideTheProgramOnWindowsIsJoinedWithABackslash) {
    fs::path beside = temp.path() / "app\\ffmpeg";
    fs::create_directories(beside);
    use_os("Windows", {{"LOCALAPPDATA", (temp / "lad").string()}});
    EXPECT_EQ(FFmpegManager::get_install_dir(), beside.string());
    EXPECT_FALSE(fs::exists(temp.path() / "lad\\Tarnwick\\ffmpeg"));
}

TEST_F(InstallDirTest, AFolderThatCannotBeCreatedIsAnError) {
    // The home is a file, so no folder can be made beneath it.
    test::write_file(temp / "home-file", "", 0644);
    platform::ScopedOsFacts scoped(test::facts_for("Linux", temp / "home-file", app()));
    EXPECT_THROW(FFmpegManager::get_install_dir(), fs::filesystem_error);
}

TEST_F(InstallDirTest, AFileInPlaceOfTheFolderIsAnError) {
    test::write_file(linux_install_dir(), "", 0644);
    use_os("Linux");
    EXPECT_THROW(FFmpegManager::get_install_dir(), fs::filesystem_error);
}

}  // namespace
}  // namespace tarnwick
