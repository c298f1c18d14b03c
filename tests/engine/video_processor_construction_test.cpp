#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "engine/engine_test_support.h"
#include "engine/video_processor.h"
#include "support/locator_sandbox.h"
#include "tools/ffmpeg_manager.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using lines = std::vector<std::string>;

using VideoProcessorConstructionTest = test::LocatorTest;

// The name ffprobe is found by: on Windows the first candidate beside a bare "ffmpeg" is the bare
// "ffprobe.exe".
const std::string kBareFfprobe = test::program_file("ffprobe");

TEST_F(VideoProcessorConstructionTest, TakesBothToolsFromTheSearchPath) {
    test::ScopedEnv path("PATH", test::search_path_of_the_tools());
    use_os(test::on_windows ? "Windows" : "Linux", {{"LOCALAPPDATA", test::utf8(temp / "lad")}});
    test::LogRecorder log;
    VideoProcessor processor(log.sink());
    EXPECT_EQ(processor.ffmpeg_executable(), "ffmpeg");
    EXPECT_EQ(processor.ffprobe_executable(), kBareFfprobe);
    EXPECT_FALSE(processor.is_cancel_requested());
    EXPECT_FALSE(processor.has_current_process());
    EXPECT_EQ(log.lines(),
              (lines{"Using FFmpeg from: ffmpeg", "Using FFprobe from: " + kBareFfprobe}));
}

TEST_F(VideoProcessorConstructionTest, WarnsWhenNoFfprobeIsFound) {
    test::write_fake_tool(path_dir() / test::program_file("ffmpeg"), test::fake_ffmpeg());
    fs::create_directories(temp / "work");
    test::ScopedWorkingDirectory cwd(temp / "work");
    use_os(test::on_windows ? "Windows" : "Linux", {{"LOCALAPPDATA", test::utf8(temp / "lad")}});
    test::LogRecorder log;
    VideoProcessor processor(log.sink());
    EXPECT_EQ(processor.ffmpeg_executable(), "ffmpeg");
    EXPECT_EQ(processor.ffprobe_executable(), std::nullopt);
    EXPECT_EQ(log.lines(),
              (lines{"Warning: ffprobe not found. Will use fallback methods for video analysis.",
                     "Using FFmpeg from: ffmpeg"}));
}

TEST_F(VideoProcessorConstructionTest, FailsWithoutFfmpeg) {
    use_os("Windows", {{"LOCALAPPDATA", (temp / "lad").string()}});
    test::LogRecorder log;
    try {
        VideoProcessor processor(log.sink());
        FAIL() << "constructed without ffmpeg";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "FFmpeg not found. Please install FFmpeg or use the download option in the "
                     "main window.");
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(VideoProcessorConstructionTest, AnErrorOfTheLocatorPassesThroughWithItsOwnMessage) {
    test::write_unstartable_file(path_dir() / test::program_file("ffmpeg"));
    use_os("Linux");
    std::string locator_message;
    try {
        FFmpegManager::get_ffmpeg_path();
    } catch (const std::system_error& error) {
        locator_message = error.what();
    }
    ASSERT_FALSE(locator_message.empty());
    try {
        VideoProcessor processor([](const std::string&) {});
        FAIL() << "constructed although the locator failed";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.what(), locator_message);
    }
}

TEST_F(VideoProcessorConstructionTest, WithoutASinkLinesGoToStandardOutput) {
    test::ScopedEnv path("PATH", test::search_path_of_the_tools());
    use_os(test::on_windows ? "Windows" : "Linux", {{"LOCALAPPDATA", test::utf8(temp / "lad")}});
    testing::internal::CaptureStdout();
    {
        VideoProcessor processor;
        processor.log("one line");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Using FFmpeg from: ffmpeg\nUsing FFprobe from: " + kBareFfprobe + "\none line\n");
}

}  // namespace
}  // namespace tarnwick
