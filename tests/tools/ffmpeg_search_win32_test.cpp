// The locator on Windows itself: a bare name runs "{name}.exe", found by the system's own search.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "support/locator_sandbox.h"
#include "tools/ffmpeg_manager.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

class FfmpegSearchWin32Test : public test::LocatorTest {
protected:
    void SetUp() override {
        LocatorTest::SetUp();
        use_os("Windows", {{"LOCALAPPDATA", test::utf8(temp / "local")}});
    }
    fs::path install_dir() const { return temp / "local" / "Tarnwick" / "ffmpeg"; }
};

// Found through the search path, the result is the bare name "ffmpeg" although the file is
// ffmpeg.exe; no folder is made.
TEST_F(FfmpegSearchWin32Test, AnFfmpegExeOnThePathIsFoundAsTheBareName) {
    test::write_fake_tool(path_dir() / "ffmpeg.exe", test::fake_ffmpeg(run_log()));
    EXPECT_EQ(FFmpegManager::_find_ffmpeg_in_path(), "ffmpeg");
    EXPECT_EQ(FFmpegManager::get_ffmpeg_path(), "ffmpeg");
    // One probe per call.
    const std::string started = test::utf8(path_dir() / "ffmpeg.exe");
    EXPECT_EQ(test::read_run_log(run_log()), (std::vector<std::string>{started, started}));
    EXPECT_FALSE(fs::exists(install_dir()));
}

TEST_F(FfmpegSearchWin32Test, AnFfmpegExeTheSystemCannotStartIsAnErrorForTheCaller) {
    test::write_unstartable_file(path_dir() / "ffmpeg.exe");
    EXPECT_THROW(FFmpegManager::_find_ffmpeg_in_path(), std::system_error);
    EXPECT_THROW(FFmpegManager::check_ffmpeg(), std::system_error);
    EXPECT_FALSE(fs::exists(install_dir()));
}

// After an installation the first candidate, {install}\ffmpeg.exe, finds it.
TEST_F(FfmpegSearchWin32Test, TheInstalledFfmpegIsTheFirstCandidate) {
    test::write_fake_tool(install_dir() / "ffmpeg.exe", test::fake_ffmpeg(run_log()));
    const std::string expected = test::utf8(install_dir() / "ffmpeg.exe");
    EXPECT_EQ(FFmpegManager::get_ffmpeg_path(), expected);
    EXPECT_EQ(test::read_run_log(run_log()), std::vector<std::string>{expected});
}

}  // namespace
}  // namespace tarnwick
