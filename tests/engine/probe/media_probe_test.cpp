/*
 * Runs VideoProcessor::get_video_info against real media files and checks both the record and the
 * log lines that show which tool was used. The fixture gives each test its own folder with a bin
 * directory, into which the test puts a link to ffmpeg or a scripted ffprobe. The test then sets
 * PATH and calls probe, in that order. Together the tests fix the choice between three outcomes:
 * ffprobe's record, the record of the ffmpeg fallback, or no record.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "engine/engine_test_support.h"
#include "engine/video_processor.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::LogRecorder;

// Probes files made with the real tools. `bin` comes first on the search path: a test puts a
// link to the real ffmpeg there alone (no ffprobe: the fallback runs) or a lying ffprobe script.
class MediaProbeTest : public ::testing::Test {
protected:
    // One clip with picture and sound, 2 s, shared by the tests that only read it.
    static void SetUpTestSuite() {
        // Needed here as well as in SetUp, since the suite's setup runs before the first test's
        // and already needs the tools to make the clip.
        TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
        shared = new test::TempFolder();
        test::make_clip_with_pause(shared->path() / "clip.mp4", 2.0, 0.5, 1.0);
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }
    static fs::path shared_clip() { return shared->path() / "clip.mp4"; }

    void SetUp() override {
        TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
        test::real_ffmpeg();  // resolved before the search path changes
        test::real_ffprobe();
        fs::create_directories(bin);
    }

    // Only `bin` on the search path: the engine finds ffmpeg (and ffprobe) there or nowhere.
    void use_only_bin() { path_env.emplace("PATH", bin.string()); }
    void use_bin_first() { path_env.emplace("PATH", test::search_path_with(bin)); }
    void link_real_ffmpeg() { fs::create_symlink(test::real_ffmpeg(), bin / "ffmpeg"); }

    std::optional<VideoInfo> probe(const fs::path& file) {
        VideoProcessor engine(log.sink());
        // Drops whatever the constructor may have logged, so the tests can count lines from the
        // start of the probe.
        log.clear();
        return engine.get_video_info(file.string());
    }

    test::TempFolder folder;
    // Built from folder, so it must be declared after it.
    fs::path bin = folder / "bin";
    std::optional<test::ScopedEnv> path_env;
    LogRecorder log;
    // Static because googletest makes a new fixture object for each test, while the clip is made
    // once. Tests must leave the clip unchanged.
    static test::TempFolder* shared;
};

test::TempFolder* MediaProbeTest::shared = nullptr;

TEST_F(MediaProbeTest, FfprobeDescribesAClip) {
    const fs::path clip = shared_clip();

    const auto info = probe(clip);
    ASSERT_TRUE(info);
    EXPECT_NEAR(info->duration, 2.0, 0.05);
    EXPECT_TRUE(info->has_audio);
    EXPECT_EQ(info->width, 160);
    EXPECT_EQ(info->height, 120);
    EXPECT_DOUBLE_EQ(info->fps, 25.0);
    // A single line also proves that the fallback did not run.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Running: ffprobe -v quiet -print_format json -show_format "
                                        "-show_streams " +
                                        clip.string()}));
}

TEST_F(MediaProbeTest, FfprobeSeesAVideoWithoutSound) {
    const fs::path clip = folder / "silent film.mp4";
    // The rate of 10 differs from both the shared clip's 25 and the parser's default of 30, so it
    // can only come from this file. The space in the name checks that the path reaches ffprobe as
    // one argument.
    test::make_media(clip,
                     "-f lavfi -i testsrc2=s=160x120:r=10:d=1 -c:v libx264 -preset ultrafast");

    const auto info = probe(clip);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->has_audio);
    EXPECT_DOUBLE_EQ(info->fps, 10.0);
}

TEST_F(MediaProbeTest, WithoutFfprobeTheFfmpegTextIsRead) {
    const fs::path clip = shared_clip();
    link_real_ffmpeg();
    use_only_bin();

    const auto info = probe(clip);
    ASSERT_TRUE(info);
    EXPECT_NEAR(info->duration, 2.0, 0.05);
    EXPECT_TRUE(info->has_audio);
    EXPECT_DOUBLE_EQ(info->fps, 25.0);
    // The exact list shows that no ffprobe was started. It is also stricter than the tolerance
    // above: the duration must round to 2.00.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Using ffmpeg fallback for video info...",
                               "Running: ffmpeg -i " + clip.string() + " -f null -",
                               "Fallback video info: 2.00s, Audio: True",
                           }));
}

TEST_F(MediaProbeTest, AnUnreadableFileStillGivesARecord) {
    const fs::path junk = folder / "notes.mp4";
    test::write_file(junk, "these are not moving pictures\n", 0644);
    use_bin_first();

    const auto info = probe(junk);
    ASSERT_TRUE(info);
    // A file neither tool can read gives a record of defaults, not an empty optional.
    EXPECT_EQ(info->duration, 0.0);
    EXPECT_FALSE(info->has_audio);
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Fallback video info: 0.00s, Audio: False");
    EXPECT_TRUE(log.contains("Using ffmpeg fallback for video info..."));
}

TEST_F(MediaProbeTest, TextAfterTheJsonSendsTheProbeToTheFallback) {
    const fs::path clip = shared_clip();
    // ffprobe's JSON followed by a warning on standard error: the whole output is not JSON.
    const std::string json =
        "{\"format\": {\"filename\": \"" + std::string(90, 'a') + "\", \"duration\": \"99.0\"}}";
    test::write_file(bin / "ffprobe",
                     "#!/bin/sh\n"
                     "[ \"$1\" = -version ] && { echo 'ffprobe version fake'; exit 0; }\n"
                     "printf '%s\\n' '" +
                         json +
                         "'\n"
                         "echo '[mov,mp4 @ 0x5] stream 1: partial file' >&2\n");
    link_real_ffmpeg();
    use_only_bin();

    const auto info = probe(clip);
    ASSERT_TRUE(info);
    EXPECT_NEAR(info->duration, 2.0, 0.05);  // from ffmpeg, not the 99 of the JSON
    const std::string output = json + "\n\n[mov,mp4 @ 0x5] stream 1: partial file\n";
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Invalid JSON from ffprobe: " + output.substr(0, 100));
    EXPECT_EQ(lines[2], "Using ffmpeg fallback for video info...");
}

TEST_F(MediaProbeTest, FailingFfprobeSendsTheProbeToTheFallback) {
    const fs::path clip = shared_clip();
    // The script prints valid JSON, which alone would give a record without sound. Finding
    // has_audio true therefore shows that the exit status made the probe drop that output.
    test::write_file(bin / "ffprobe",
                     "#!/bin/sh\n"
                     "[ \"$1\" = -version ] && { echo 'ffprobe version fake'; exit 0; }\n"
                     "echo '{}'\n"
                     "exit 1\n");
    link_real_ffmpeg();
    use_only_bin();

    const auto info = probe(clip);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->has_audio);
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Using ffmpeg fallback for video info...");
}

TEST_F(MediaProbeTest, AnUnexpectedDescriptionGivesNothing) {
    test::write_file(bin / "ffprobe",
                     "#!/bin/sh\n"
                     "[ \"$1\" = -version ] && { echo 'ffprobe version fake'; exit 0; }\n"
                     "echo '{\"format\": {\"duration\": \"soon\"}}'\n");
    // The fallback is available, yet the log must stop after two lines: a description of the wrong
    // form ends the probe instead of passing it on to ffmpeg.
    link_real_ffmpeg();
    use_only_bin();

    // The file need not exist, since the script ignores its arguments apart from -version.
    EXPECT_FALSE(probe(folder / "any.mp4"));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    // Tests only that the line starts with this prefix; the error's own wording is left open.
    EXPECT_EQ(lines[1].rfind("Error getting video info: ", 0), 0u) << lines[1];
}

}  // namespace
}  // namespace tarnwick
