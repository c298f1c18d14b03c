/*
 * Runs the command-line program on media files that are cut short, uneven, or named and tagged to
 * look like tool output, and checks for a right output or a failure that says why. A table pairs a
 * recipe for each input with the results expected of the default and the --fast path. The suite
 * makes one base file; each test derives its input from it in a folder of its own, runs the
 * program, then checks exit status, text and stream durations. Tests carry an index into the
 * table, so reordering it changes which case an index means.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_process.h"
#include "cli/flash_click.h"
#include "support/test_support.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Inputs that used to give a wrong output with exit status 0, or a plan that the input's own
// text had changed; each run by the default path and by --fast. All are made from one 20 s
// flash/click input with 7 pauses.
struct InputCase {
    std::string name;
    std::string file_name;
    // Makes the input at `path` from the 20 s base input.
    std::function<void(const fs::path& base, const fs::path& path)> make;
    // When true, the test replaces PATH with a folder that holds a link to ffmpeg alone, so the
    // program has to learn the duration some other way.
    bool without_ffprobe = false;
    // Expected of both paths; the output file is probed only when this is 0.
    int exit_status = 0;
    std::string default_text;  // in the default path's output
    std::string fast_text;     // in --fast's output
    bool sound_only_output = false;
};

void copy_with(const fs::path& base, const fs::path& path, const std::string& options) {
    make_media(path, "-i '" + base.string() + "' " + options);
}

// ffmpeg's "file:" makes it take any name, ':' and line breaks included, as a local file.
void copy_to_name(const fs::path& base, const fs::path& path, const std::string& options) {
    // ffmpeg writes under a plain name and the rename gives the file its odd one, so that name
    // takes no part in the command line. Both names share a folder, which keeps the rename on one
    // file system.
    const fs::path plain = path.parent_path() / "plain.mp4";
    copy_with(base, plain, options);
    fs::rename(plain, path);
}

// The table is built on first use, because all_runs() already needs it while the tests are being
// registered, before main() starts. It stays unchanged afterwards, so references and indices into
// it remain valid.
const std::vector<InputCase>& input_cases() {
    static const std::vector<InputCase> cases = {
        {"TruncatedFile", "truncated.mp4",
         [](const fs::path& base, const fs::path& path) {
             // The index at the front states 20 s; the data stops after about 9 s.
             copy_with(base, path.parent_path() / "whole.mp4", "-c copy -movflags +faststart");
             // The index was moved to the front so that it survives the cut below; with it at the
             // end, the shortened file could not be opened at all.
             const std::string whole = read_file(path.parent_path() / "whole.mp4");
             // Multiplying before dividing matters in whole numbers: 45 / 100 alone would be 0.
             // 45% of 20 s is about 9 s.
             write_file(path, whole.substr(0, whole.size() * 45 / 100), 0644);
         },
         false, 1, "The input is shorter than it claims: its sound ends at ",
         "Output does not match the plan: video lasts "},
        {"VideoEndsBeforeSound", "short_video.mp4",
         [](const fs::path& base, const fs::path& path) {
             // The -t 5 stands before the first -i and so limits that input only: the picture
             // comes from 5 s, the sound from the full 20 s.
             make_media(path, "-t 5 -i '" + base.string() + "' -i '" + base.string() +
                                  "' -map 0:v -map 1:a -c copy");
         },
         false, 1, "The input's video ends at 5.00s, though the input lasts 20.0",
         "Output does not match the plan: video lasts "},
        {"DetectorLinesInTitleAndComment", "titled.mp4",
         [](const fs::path& base, const fs::path& path) {
             copy_with(
                 base, path,
                 "-c copy -metadata 'title=silence_start: 0.5' -metadata 'comment=silence_end: "
                 "19.5 | silence_duration: 19\n[silencedetect @ 0x1] silence_start: 1'");
         },
         false, 0, "Found 7 silent periods", "Found 7 silent periods"},
        {"DurationInTitleWithoutFfprobe", "titled.mp4",
         [](const fs::path& base, const fs::path& path) {
             copy_with(base, path,
                       "-c copy -metadata 'title=Duration: 10:00:00.00, start: 0.000000, "
                       "bitrate: 5 kb/s' -metadata 'comment=x\n  Duration: 10:00:00.00'");
         },
         true, 0, "Original duration: 20.0", "(input 20.0"},
        {"DurationLineInFileNameWithoutFfprobe", "take\n  Duration: 10:00:00.00\n.mp4",
         [](const fs::path& base, const fs::path& path) { copy_to_name(base, path, "-c copy"); },
         true, 0, "Original duration: 20.0", "(input 20.0"},
        {"SoundOnly", "talk.m4a",
         [](const fs::path& base, const fs::path& path) { copy_with(base, path, "-vn -c copy"); },
         false, 0, "Found 7 silent periods", "Found 7 silent periods", true},
        {"SoundWithCoverPicture", "talk.mp3",
         [](const fs::path& base, const fs::path& path) {
             make_media(path, "-i '" + base.string() +
                                  "' -f lavfi -i color=c=red:s=64x64:d=0.04 -map 0:a -map 1:v "
                                  "-c:a libmp3lame -c:v mjpeg -disposition:v:0 attached_pic");
         },
         false, 0, "Found 7 silent periods", "Found 7 silent periods", true},
        {"PictureWithoutSound", "silent_film.mp4",
         [](const fs::path& base, const fs::path& path) { copy_with(base, path, "-an -c copy"); },
         false, 1, "Failed to extract audio", "The input has no audio stream"},
    };
    return cases;
}

struct InputRun {
    std::size_t index;
    bool fast;
};

void PrintTo(const InputRun& run, std::ostream* out) {
    *out << input_cases()[run.index].name << (run.fast ? " with --fast" : "");
}

class InputCaseTest : public testing::TestWithParam<InputRun> {
protected:
    // The base has seven pauses: its 20 s make cycles 0 to 9 of 2 s, and those whose number modulo
    // 3 is below 2 pause, namely 0, 1, 3, 4, 6, 7 and 9.
    static void SetUpTestSuite() {
        shared_ = new TempFolder("tarnwick_input_cases_");
        if (!on_windows)
            make_flash_click(shared_->path() / "base.mp4", "25", 20);
    }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    static TempFolder* shared_;
};

TempFolder* InputCaseTest::shared_ = nullptr;

TEST_P(InputCaseTest, RightOutputOrAFailureThatSaysWhy) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    const InputCase& c = input_cases()[GetParam().index];
    const bool fast = GetParam().fast;
    TempFolder temp;
    const fs::path tmp = temp / "tmp";
    fs::create_directories(tmp);
    const fs::path input = temp / c.file_name;
    c.make(shared_->path() / "base.mp4", input);
    const fs::path output = temp / "out.mp4";

    // The program's work files go to this empty folder, which lets the last check of the test
    // notice any that stay behind.
    std::map<std::string, std::optional<std::string>> env = {{"TMPDIR", tmp.string()}};
    if (c.without_ffprobe) {
        const fs::path bin = temp / "bin";
        fs::create_directories(bin);
        fs::create_symlink(real_ffmpeg(), bin / "ffmpeg");
        env["PATH"] = bin.string();
        env["HOME"] = (temp / "home").string();  // no ffprobe installed for the user either
    }
    std::vector<std::string> args = {input.string(), output.string()};
    if (fast)
        args.insert(args.begin(), "--fast");

    const CliOutcome outcome = run_cli(args, env);

    EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.all();
    const std::string& expected = fast ? c.fast_text : c.default_text;
    EXPECT_TRUE(contains(outcome.all(), expected)) << expected << "\n" << outcome.all();
    if (c.exit_status == 0) {
        // Seven pauses of 0.8 s are 5.6 s, so at least about 14.4 s should remain; 10 s leaves
        // room and still catches an output cut far too short.
        EXPECT_GT(probe_duration(output, "a:0"), 10.0);
        if (c.sound_only_output)
            EXPECT_LT(probe_duration(output, "v:0"), 0.0) << "no video stream";
        else
            EXPECT_GT(probe_duration(output, "v:0"), 10.0);
    }
    EXPECT_TRUE(fs::is_empty(tmp));
}

// Each table entry gives two runs, the default path first and then --fast.
std::vector<InputRun> all_runs() {
    std::vector<InputRun> runs;
    for (std::size_t i = 0; i < input_cases().size(); ++i) {
        runs.push_back({i, false});
        runs.push_back({i, true});
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Table, InputCaseTest, testing::ValuesIn(all_runs()),
                         [](const testing::TestParamInfo<InputRun>& info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // wants each name once, as in "SoundOnly_Fast"; keep case names to
                             // that.
                             return input_cases()[info.param.index].name +
                                    (info.param.fast ? "_Fast" : "_Default");
                         });

}  // namespace
}  // namespace tarnwick::test
