// Every output container the window's dialogs offer, written by both render paths: a container
// that can hold the output gets a whole, checked file whose decoded picture and sound match the
// same cut written as MP4; one that cannot is refused before anything is encoded, and the file the
// user had at OUTPUT stays as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "cli/cli_process.h"
#include "support/test_support.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct ContainerCase {
    std::string extension;  // with its dot; "" for a name without one
    bool written;           // false: refused before any encoding
};

void PrintTo(const ContainerCase& c, std::ostream* out) {
    *out << (c.extension.empty() ? "no extension" : c.extension);
}

std::string case_name(const ContainerCase& c) {
    return c.extension.empty() ? "NoExtension" : c.extension.substr(1);
}

using Param = std::tuple<ContainerCase, bool /* --fast */>;

class OutputContainerTest : public testing::TestWithParam<Param> {
protected:
    static void SetUpTestSuite() {
        media_ = new TempFolder("tarnwick_containers_");
        // 5 s at 25 fps with two pauses, 48 kHz stereo sound.
        make_media(*media_ / "talk.mp4",
                   "-f lavfi -i testsrc2=size=160x120:rate=25:duration=5 "
                   "-f lavfi -i \"aevalsrc=exprs='0.4*sin(2*PI*300*t)*not(between(t,1.2,2.2)+"
                   "between(t,3,3.8))':sample_rate=48000:duration=5:channel_layout=stereo\" "
                   "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }

    CliOutcome render(const fs::path& output) {
        std::vector<std::string> args;
        if (std::get<1>(GetParam()))
            args.push_back("--fast");
        args.push_back(utf8(*media_ / "talk.mp4"));
        args.push_back(utf8(output));
        return run_cli(args, {{temp_dir_variable, utf8(tmp_)}});
    }

    static TempFolder* media_;
    TempFolder temp_;
    fs::path tmp_ = [this] {
        fs::create_directories(temp_ / "tmp");
        return temp_ / "tmp";
    }();
};

TempFolder* OutputContainerTest::media_ = nullptr;

TEST_P(OutputContainerTest, WritesAWholeCheckedFileOrRefusesBeforeEncoding) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    const ContainerCase& c = std::get<0>(GetParam());
    const fs::path output = temp_ / ("talk cut" + c.extension);
    write_file(output, "the user's earlier file", 0644);

    const CliOutcome outcome = render(output);

    if (!c.written) {
        EXPECT_EQ(outcome.exit_status, 1) << outcome.all();
        EXPECT_TRUE(contains(outcome.err, "Cannot write " + utf8(output) +
                                              ": the output is H.264 video with AAC sound"))
            << outcome.err;
        EXPECT_FALSE(contains(outcome.out, "libx264")) << "something was encoded";
        EXPECT_EQ(read_file(output), "the user's earlier file");
    } else {
        ASSERT_EQ(outcome.exit_status, 0) << outcome.all();
        const fs::path reference = temp_ / "reference.mp4";
        ASSERT_EQ(render(reference).exit_status, 0);
        const std::size_t frames = decoded_video_frames(reference);
        const std::size_t samples = decoded_audio_samples(reference);
        ASSERT_GT(frames, 50u);
        EXPECT_EQ(decoded_video_frames(output), frames);
        // Matroska and FLV keep the AAC encoder's start-up frame that MP4 hides: 1024 samples of
        // its 48 kHz, so up to two of those frames either way.
        const long difference =
            static_cast<long>(decoded_audio_samples(output)) - static_cast<long>(samples);
        EXPECT_LE(std::labs(difference), 2048) << "samples " << samples;
    }
    EXPECT_TRUE(leftover_staged_outputs(temp_.path()).empty());
    EXPECT_TRUE(fs::is_empty(tmp_)) << "a work folder was left behind";
}

// The window's open dialog offers .mp4 .avi .mov .mkv .flv .wmv, its save dialog .mp4 (its
// default suffix) and any name; .m4v is MP4 under another name, .webm a common choice that
// cannot hold the output.
INSTANTIATE_TEST_SUITE_P(
    Table, OutputContainerTest,
    testing::Combine(testing::Values(ContainerCase{".mp4", true}, ContainerCase{".mov", true},
                                     ContainerCase{".mkv", true}, ContainerCase{".m4v", true},
                                     ContainerCase{".flv", true}, ContainerCase{".avi", false},
                                     ContainerCase{".wmv", false}, ContainerCase{".webm", false},
                                     ContainerCase{"", false}),
                     testing::Bool()),
    [](const testing::TestParamInfo<Param>& info) {
        return case_name(std::get<0>(info.param)) + (std::get<1>(info.param) ? "Fast" : "Default");
    });

}  // namespace
}  // namespace tarnwick::test
