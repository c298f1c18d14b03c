#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/video_processor.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The whole pipeline with the real ffmpeg and ffprobe, on clips the tests make. The work
// directories go to a temporary folder of the test's own, which must be empty afterwards.
class SilencePipelineTest : public ::testing::Test {
protected:
    // A clip of 4 s with the tone silent from 1.0 to 2.2 s, shared by the tests that cut it.
    static void SetUpTestSuite() {
        TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
        shared = new test::TempFolder();
        test::make_clip_with_pause(talk(), 4.0, 1.0, 2.2);
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }
    static fs::path talk() { return shared->path() / "talk.mp4"; }

    void SetUp() override {
        TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
        test::real_ffmpeg();  // resolved before a test changes the search path
        test::real_ffprobe();
        fs::create_directories(tmp);
        fs::create_directories(output.parent_path());
    }

    ProcessingResult run(const fs::path& input) {
        VideoProcessor engine(log.sink());
        return engine.remove_silence_from_video(input.string(), output.string());
    }

    // The sum of the planned stretches, as logged.
    double expected_duration() const {
        for (const std::string& line : log.lines()) {
            if (line.rfind("Expected duration: ", 0) == 0)
                return std::stod(line.substr(19));
        }
        return -1;
    }

    void expect_pause_removed() {
        const ProcessingResult result = run(talk());

        ASSERT_TRUE(result.success) << result.message;
        EXPECT_EQ(result.message.rfind("Success!\n", 0), 0u) << result.message;
        EXPECT_NE(result.message.find("✓ 2 segments concatenated"), std::string::npos);
        EXPECT_TRUE(log.contains("Found 1 silent periods"));
        EXPECT_TRUE(log.contains("Will keep 2 non-silent segments (with padding):"));

        // Kept: 0 to about 1.23 s and about 2.14 to 4 s: about 3.1 s.
        const double expected = expected_duration();
        EXPECT_NEAR(expected, 3.1, 0.1);
        const double total = test::probe_duration(output);
        const double picture = test::probe_duration(output, "v:0");
        const double sound = test::probe_duration(output, "a:0");
        const double two_frames_per_clip = 2 * 2 * 0.04;
        EXPECT_NEAR(total, expected, two_frames_per_clip);
        EXPECT_NEAR(picture, expected, two_frames_per_clip);
        EXPECT_NEAR(sound, picture, two_frames_per_clip);
        EXPECT_EQ(test::folder_entries(tmp), Lines{});
    }

    test::TempFolder folder;
    fs::path tmp = folder / "tmp";
    fs::path output = folder / "out" / "result.mp4";
    test::LogRecorder log;
    static test::TempFolder* shared;
};

test::TempFolder* SilencePipelineTest::shared = nullptr;

TEST_F(SilencePipelineTest, RemovesThePauseFromPictureAndSound) {
    // A quote and a blank in the temporary folder's path reach the concat list.
    const fs::path quoted_tmp = folder / "it's tmp";
    fs::create_directories(quoted_tmp);
    tmp = quoted_tmp;
    test::ScopedEnv tmpdir("TMPDIR", tmp.string());

    expect_pause_removed();
    EXPECT_TRUE(log.contains("Concatenating segments..."));
    EXPECT_FALSE(log.contains("Concatenation with copy failed, trying with re-encoding..."));
}

TEST_F(SilencePipelineTest, PictureLongerThanTheSoundEndsWithTheLastSound) {
    // The sound ends in silence a second before the picture does: no clip after the last sound.
    const fs::path input = folder / "longer_picture.mp4";
    fs::create_directories(output.parent_path());
    test::make_media(input,
                     "-f lavfi -i testsrc2=s=160x120:r=25:d=6 "
                     "-f lavfi -i sine=f=440:sample_rate=44100:d=2,apad=whole_dur=5 "
                     "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac");
    const ProcessingResult result = run(input);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_TRUE(log.contains("Will keep 1 non-silent segments (with padding):"));
    EXPECT_NEAR(test::probe_duration(output, "v:0"), 2.21, 0.1);
}

TEST_F(SilencePipelineTest, QuietRecordingIsCutAtTheLevelItsSpeechAsksFor) {
    // Syllables of two tones peaking at -46 dBFS over a -75 dBFS room, 0.9 s each with pauses of
    // 0.9 s: at -30 dB all of it is silence, and the run would keep nothing.
    const fs::path input = folder / "lecture.mp4";
    fs::create_directories(output.parent_path());
    test::make_media(input,
                     "-f lavfi -i testsrc2=s=160x120:r=25:d=9 -f lavfi -i \"aevalsrc=exprs="
                     "'0.0025*(sin(2*PI*300*t)+sin(2*PI*700*t))*lt(mod(t,1.8),0.9)"
                     "+0.00018*sin(2*PI*1500*t)':sample_rate=48000:duration=9\" "
                     "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
    const ProcessingResult result = run(input);
    ASSERT_TRUE(result.success) << result.message;
    std::string lines;
    for (const std::string& line : log.lines())
        lines += line + "\n";
    EXPECT_TRUE(log.wait_for_prefix(
        "Warning: -30 dB would remove 100% of the speech in this quiet recording", 0ms))
        << lines;
    EXPECT_TRUE(log.contains("Found 5 silent periods")) << lines;
    // Five syllables of 0.9 s with their margins.
    EXPECT_NEAR(test::probe_duration(output, "v:0"), 5 * 0.9 + 4 * 0.28 + 0.21, 0.2);
}

TEST_F(SilencePipelineTest, FailedCopyJoinIsRedoneByReencoding) {
    // The clips' paths stand in the join's filter graph: every character that graph syntax
    // gives a meaning to, and a line break, in the temporary folder's name.
    tmp = folder / "it's, [a]; b:c\\d e\nf";
    fs::create_directories(tmp);
    // An ffmpeg that refuses the concat demuxer and is the real one otherwise.
    const fs::path bin = folder / "bin";
    test::write_file(bin / "ffmpeg",
                     "#!/bin/sh\n"
                     "case \" $* \" in *\" -f concat \"*) exit 1 ;; esac\n"
                     "exec '" +
                         test::real_ffmpeg() + "' \"$@\"\n");
    test::ScopedEnv path("PATH", test::search_path_with(bin));
    test::ScopedEnv tmpdir("TMPDIR", tmp.string());

    expect_pause_removed();
    EXPECT_TRUE(log.contains("Concatenation with copy failed, trying with re-encoding..."));
}

TEST_F(SilencePipelineTest, ContinuousSoundGivesTheNoSilenceResult) {
    test::ScopedEnv tmpdir("TMPDIR", tmp.string());
    const fs::path input = folder / "hum.mp4";
    test::make_media(input,
                     "-f lavfi -i testsrc2=s=160x120:r=25:d=2 -f lavfi -i sine=f=440:d=2 "
                     "-c:v libx264 -preset ultrafast -c:a aac -shortest");

    const ProcessingResult result = run(input);

    EXPECT_TRUE(result.success);
    EXPECT_TRUE(result.nothing_cut);
    EXPECT_EQ(result.message.rfind("No silence was found in the video.\n", 0), 0u);
    EXPECT_TRUE(log.contains("Found 0 silent periods"));
    EXPECT_TRUE(log.contains("No silence found in the video."));
    EXPECT_FALSE(fs::exists(output));
    EXPECT_EQ(test::folder_entries(tmp), Lines{});
}

TEST_F(SilencePipelineTest, VideoWithoutSoundFailsAtTheAudioExtraction) {
    test::ScopedEnv tmpdir("TMPDIR", tmp.string());
    const fs::path input = folder / "mute.mp4";
    test::make_media(input,
                     "-f lavfi -i testsrc2=s=160x120:r=25:d=1 -c:v libx264 "
                     "-preset ultrafast");

    const ProcessingResult result = run(input);

    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "Failed to extract audio");
    EXPECT_TRUE(
        log.contains("Warning: Could not determine if video has audio. Will proceed "
                     "anyway."));
    EXPECT_EQ(test::folder_entries(tmp), Lines{});
}

TEST_F(SilencePipelineTest, UnreadableInputFailsAtTheAudioExtraction) {
    // The probe still gives a record (from ffmpeg's text: nothing), so the run goes on until
    // ffmpeg cannot read the sound.
    test::ScopedEnv tmpdir("TMPDIR", tmp.string());
    const fs::path input = folder / "notes.mp4";
    test::write_file(input, "not a video\n", 0644);

    const ProcessingResult result = run(input);

    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "Failed to extract audio");
    EXPECT_TRUE(log.contains("Fallback video info: 0.00s, Audio: False"));
    EXPECT_TRUE(log.contains("Original duration: 0.00 seconds"));
    EXPECT_EQ(test::folder_entries(tmp), Lines{});
}

// The temporary output is made before any work: a place where it cannot be made (here a folder
// that does not exist; on Windows also a path too long) fails the run at once, not after every
// clip has been encoded.
TEST_F(SilencePipelineTest, AnOutputThatCannotBeMadeFailsBeforeAnyWork) {
    test::ScopedEnv tmpdir("TMPDIR", tmp.string());
    output = folder / "missing folder" / "result.mp4";

    const ProcessingResult result = run(talk());

    EXPECT_FALSE(result.success);
    EXPECT_EQ(
        result.message.rfind("Error: cannot create " + (folder / "missing folder").string(), 0), 0u)
        << result.message;
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("pcm_s16le"), std::string::npos) << "the work began: " << line;
    EXPECT_EQ(test::folder_entries(tmp), Lines{});
}

using SilencePipelineConcurrencyTest = SilencePipelineTest;

TEST_F(SilencePipelineConcurrencyTest, CancelWhileAClipIsEncoded) {
    test::ScopedEnv tmpdir("TMPDIR", tmp.string());
    const fs::path input = talk();

    VideoProcessor engine(log.sink());
    auto running = std::async(std::launch::async, [&] {
        return engine.remove_silence_from_video(input.string(), output.string());
    });
    ASSERT_TRUE(log.wait_for_prefix("Extracting segment 1:", 60s));
    // The encode's child is registered a moment after its line.
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         !engine.has_current_process() && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(1ms);
    }
    engine.cancel();
    const ProcessingResult result = running.get();

    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "Cancelled by user");
    EXPECT_TRUE(log.contains("Process termination requested..."));
    EXPECT_FALSE(log.wait_for_prefix("Extracting segment 2", 0ms));
    EXPECT_FALSE(engine.has_current_process());
    EXPECT_FALSE(fs::exists(output));
    EXPECT_EQ(test::folder_entries(tmp), Lines{});
}

}  // namespace
}  // namespace tarnwick
