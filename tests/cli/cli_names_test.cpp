// File names reach ffmpeg and ffprobe as the files they are, whatever they look like, on both
// render paths: a leading '-', a protocol-like prefix, blanks, quotes, a line break, non-ASCII;
// also in the work directory, whose path goes into ffmpeg's concat list.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_process.h"
#include "support/test_support.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct NameCase {
    std::string name;
    std::string input;   // relative to the working directory, which holds the test's files
    std::string output;  // likewise
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

class CliNamesTest : public testing::TestWithParam<NameCase> {
protected:
    static void SetUpTestSuite() {
        media_ = new TempFolder("tarnwick_cli_names_");
        // 4 s of tone with a pause from 1.5 to 3 s.
        make_media(*media_ / "talk.mp4",
                   "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 "
                   "-f lavfi -i \"aevalsrc=exprs='0.4*sin(2*PI*300*t)*not(between(t,1.5,3))'"
                   ":sample_rate=16000:duration=4\" "
                   "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }

    static TempFolder* media_;
    TempFolder temp_;
    // A temporary folder with a blank, quotes, a line break and non-ASCII in its path.
    fs::path tmp_ = [this] {
        // Windows allows neither quotation marks nor line breaks in names.
        fs::path path =
            temp_.path() /
            tarnwick::test::path(on_windows ? "tmp 'it''s' ü next" : "tmp 'it''s' \"q\" ü\nnext");
        fs::create_directories(path);
        return path;
    }();
};

TempFolder* CliNamesTest::media_ = nullptr;

TEST_P(CliNamesTest, EachPathIsTheFileItNames) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    const NameCase& c = GetParam();
    // Files of the names ffmpeg would take the arguments for, which must stay as they are.
    write_file(temp_ / "in.mp4", "not to be touched", 0644);
    write_file(temp_ / "out.mp4", "not to be touched", 0644);
    const fs::path input = temp_ / c.input;
    fs::remove(input);
    fs::copy_file(*media_ / "talk.mp4", input);
    const std::string input_bytes = read_file(input);

    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, std::vector<std::string>{"--fast"}}) {
        SCOPED_TRACE(mode.empty() ? "default" : "--fast");
        fs::remove(temp_ / c.output);
        std::vector<std::string> args = mode;
        args.insert(args.end(), {"--", c.input, c.output});
        CliOutcome outcome = run_cli(args, {{"TMPDIR", tmp_.string()}}, temp_.path());

        ASSERT_EQ(outcome.exit_status, 0) << outcome.all();
        EXPECT_NEAR(probe_duration(temp_ / c.output, "v:0"), 2.9, 0.2);
        EXPECT_EQ(read_file(input), input_bytes);
        if (c.input != "in.mp4") {
            EXPECT_EQ(read_file(temp_ / "in.mp4"), "not to be touched");
        }
        if (c.output != "out.mp4") {
            EXPECT_EQ(read_file(temp_ / "out.mp4"), "not to be touched");
        }
        EXPECT_TRUE(fs::is_empty(tmp_));
        EXPECT_TRUE(leftover_staged_outputs(temp_.path()).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliNamesTest,
    testing::Values(NameCase{"LeadingDash", "-in.mp4", "-out.mp4"},
                    NameCase{"FileProtocol", "file:in.mp4", "file:out.mp4"},
                    NameCase{"OutputNamedLikeTheInputThroughAProtocol", "in.mp4", "file:in.mp4"},
                    NameCase{"PipeAndHttp", "pipe:0", "http:out.mp4"},
                    NameCase{"BlanksQuotesAndNonAscii", "my 'talk' \"v2\" ü.mp4", "cut 'ü'.mp4"},
                    NameCase{"LineBreak", "line\nbreak.mp4", "out\nput.mp4"}),
    [](const testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// The same file under another name is refused before anything runs, and left as it was.
TEST(CliSameFileTest, OutputThatIsTheInputUnderAnyNameIsRefused) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    TempFolder temp;
    write_file(temp / "in.mp4", "the only copy", 0644);
    fs::create_directories(temp / "sub");
    fs::create_hard_link(temp / "in.mp4", temp / "hard.mp4");
    std::vector<std::string> outputs{"in.mp4", "./in.mp4", "sub/../in.mp4", "hard.mp4",
                                     utf8(temp / "in.mp4")};
    if (!on_windows) {  // symbolic links need a privilege there
        fs::create_symlink(temp / "in.mp4", temp / "link.mp4");
        outputs.push_back("link.mp4");
    }
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, std::vector<std::string>{"--fast"}}) {
        for (const std::string& output : outputs) {
            SCOPED_TRACE((mode.empty() ? "default " : "--fast ") + output);
            std::vector<std::string> args = mode;
            args.insert(args.end(), {"in.mp4", output});
            CliOutcome outcome = run_cli(args, {}, temp.path());
            EXPECT_EQ(outcome.exit_status, 1) << outcome.all();
            EXPECT_TRUE(contains(outcome.err, "Output must not be the input file: " + output))
                << outcome.err;
            EXPECT_FALSE(contains(outcome.out, "Running: ")) << outcome.out;
        }
    }
    EXPECT_EQ(read_file(temp / "in.mp4"), "the only copy");
    EXPECT_TRUE(fs::is_symlink(temp / "link.mp4"));
}

}  // namespace
}  // namespace tarnwick::test
