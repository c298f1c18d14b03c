// Finding ffprobe on Windows itself, where the candidates are real paths with backslashes.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/video_processor.h"
#include "support/locator_sandbox.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

class FindFfprobeWin32Test : public test::LocatorTest {
protected:
    void SetUp() override {
        LocatorTest::SetUp();
        fs::create_directories(temp / "work");
        cwd = std::make_unique<test::ScopedWorkingDirectory>(temp / "work");
        use_os("Windows", {{"LOCALAPPDATA", test::utf8(temp / "local")}});
    }
    void TearDown() override { cwd.reset(); }

    std::optional<std::string> found_ffprobe() {
        VideoProcessor processor([](const std::string&) {});
        return processor.ffprobe_executable();
    }

    std::unique_ptr<test::ScopedWorkingDirectory> cwd;
};

TEST_F(FindFfprobeWin32Test, TheFfprobeBesideTheInstalledFfmpegWins) {
    const fs::path dir = temp / "local" / "Tarnwick" / "ffmpeg";
    test::write_fake_tool(dir / "ffmpeg.exe", test::fake_ffmpeg());
    test::write_fake_tool(dir / "ffprobe.exe", test::fake_ffprobe(run_log()));
    test::write_fake_tool(path_dir() / "ffprobe.exe", test::fake_ffprobe(run_log()));
    EXPECT_EQ(found_ffprobe(), test::utf8(dir / "ffprobe.exe"));
    EXPECT_EQ(test::read_run_log(run_log()),
              std::vector<std::string>{test::utf8(dir / "ffprobe.exe")});
}

// With a bare "ffmpeg" the first candidate is the bare "ffprobe.exe", which the system finds.
TEST_F(FindFfprobeWin32Test, WithABareFfmpegTheBareFfprobeExeIsFound) {
    test::write_fake_tool(path_dir() / "ffmpeg.exe", test::fake_ffmpeg());
    test::write_fake_tool(path_dir() / "ffprobe.exe", test::fake_ffprobe(run_log()));
    EXPECT_EQ(found_ffprobe(), "ffprobe.exe");
    EXPECT_EQ(test::read_run_log(run_log()),
              std::vector<std::string>{test::utf8(path_dir() / "ffprobe.exe")});
}

}  // namespace
}  // namespace tarnwick
