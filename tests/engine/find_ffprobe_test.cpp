#include <gtest/gtest.h>

#include <filesystem>

#include "engine/video_processor.h"
#include "support/locator_sandbox.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using strings = std::vector<std::string>;

// What lies at one ffprobe candidate.
enum class Probe { absent, works, silent_success, fails, hangs, not_executable };

// The families simulated on a POSIX host (Windows itself: FindFfprobeWin32Test).
class FindFfprobeTest : public test::LocatorTest {
protected:
    void SetUp() override {
        TARNWICK_SKIP_ON_WINDOWS(
            "simulates the families with tools named without \".exe\" and '\\' in file names");
        LocatorTest::SetUp();
        fs::create_directories(temp / "work");
        cwd = std::make_unique<test::ScopedWorkingDirectory>(temp / "work");
    }
    void TearDown() override { cwd.reset(); }

    void place(const fs::path& path, Probe probe) {
        test::FakeTool tool = test::fake_ffprobe(run_log());
        unsigned mode = 0755;
        switch (probe) {
            case Probe::absent:
                return;
            case Probe::works:
                break;
            case Probe::silent_success:
                tool.out.clear();
                break;
            case Probe::fails:
                tool.status = 1;
                break;
            case Probe::hangs:
                tool.hang = true;
                break;
            case Probe::not_executable:
                mode = 0644;
                break;
        }
        fs::create_directories(path.parent_path());
        test::write_fake_tool(path, tool, mode);
    }

    std::optional<std::string> found_ffprobe() {
        VideoProcessor processor([](const std::string&) {});
        return processor.ffprobe_executable();
    }

    strings runs() { return test::read_run_log(run_log()); }

    std::unique_ptr<test::ScopedWorkingDirectory> cwd;
};

struct PathCase {
    const char* name;
    Probe beside, beside_bin, two_up_bin, on_search_path;
    int found;  // 1 to 4: the candidate that wins; 0: none
    strings started;
};

void PrintTo(const PathCase& c, std::ostream* out) {
    *out << c.name;
}

class FfprobeBesideFfmpegTest : public FindFfprobeTest,
                                public testing::WithParamInterface<PathCase> {};

// ffmpeg lies at {home}/.local/share/tarnwick/ffmpeg/ffmpeg, the first Linux candidate.
TEST_P(FfprobeBesideFfmpegTest, TriesTheCandidatesInOrder) {
    const PathCase& c = GetParam();
    const fs::path dir = linux_install_dir();
    const strings candidates = {(dir / "ffprobe").string(), (dir / "bin" / "ffprobe").string(),
                                (home() / ".local" / "share" / "bin" / "ffprobe").string(),
                                "ffprobe"};
    // How each started candidate shows up in the run log ($0 of the script).
    std::map<std::string, std::string> started_as = {{"beside", candidates[0]},
                                                     {"beside_bin", candidates[1]},
                                                     {"two_up_bin", candidates[2]},
                                                     {"path", (path_dir() / "ffprobe").string()}};

    test::write_fake_tool(dir / "ffmpeg", test::fake_ffmpeg());
    place(candidates[0], c.beside);
    place(candidates[1], c.beside_bin);
    place(candidates[2], c.two_up_bin);
    place(path_dir() / "ffprobe", c.on_search_path);
    use_os("Linux");

    std::optional<std::string> expected;
    if (c.found > 0)
        expected = candidates[static_cast<std::size_t>(c.found - 1)];
    EXPECT_EQ(found_ffprobe(), expected);
    strings expected_runs;
    for (const std::string& which : c.started)
        expected_runs.push_back(started_as[which]);
    EXPECT_EQ(runs(), expected_runs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FfprobeBesideFfmpegTest,
    testing::Values(
        PathCase{"NoneWorks",
                 Probe::fails,
                 Probe::fails,
                 Probe::fails,
                 Probe::fails,
                 0,
                 {"beside", "beside_bin", "two_up_bin", "path"}},
        PathCase{
            "BesideFfmpeg", Probe::works, Probe::works, Probe::works, Probe::works, 1, {"beside"}},
        PathCase{"InBinBesideFfmpeg",
                 Probe::fails,
                 Probe::works,
                 Probe::works,
                 Probe::works,
                 2,
                 {"beside", "beside_bin"}},
        PathCase{"InBinTwoLevelsUp",
                 Probe::absent,
                 Probe::not_executable,
                 Probe::works,
                 Probe::works,
                 3,
                 {"two_up_bin"}},
        // A probe that runs out of time is tried once more before the candidate is given up.
        PathCase{"OnTheSearchPathAfterAHang",
                 Probe::hangs,
                 Probe::absent,
                 Probe::absent,
                 Probe::works,
                 4,
                 {"beside", "beside", "path"}},
        PathCase{"OnlyTheExitStatusCounts",
                 Probe::silent_success,
                 Probe::works,
                 Probe::works,
                 Probe::works,
                 1,
                 {"beside"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FindFfprobeTest, FindsTheRealFfprobeBesideTheRealFfmpeg) {
    const fs::path dir = linux_install_dir();
    fs::create_directories(dir);
    fs::create_symlink(test::real_ffmpeg(), dir / "ffmpeg");
    fs::create_symlink(test::real_ffprobe(), dir / "ffprobe");
    use_os("Linux");
    EXPECT_EQ(found_ffprobe(), (dir / "ffprobe").string());
}

TEST_F(FindFfprobeTest, WithABareFfmpegTheBinCandidateIsRelativeToTheWorkingDirectory) {
    test::write_fake_tool(path_dir() / "ffmpeg", test::fake_ffmpeg());
    place(path_dir() / "ffprobe", Probe::fails);
    place(temp / "work" / "bin" / "ffprobe", Probe::works);
    use_os("Linux");
    EXPECT_EQ(found_ffprobe(), "bin/ffprobe");
    EXPECT_EQ(runs(), (strings{(path_dir() / "ffprobe").string(), "bin/ffprobe"}));
}

TEST_F(FindFfprobeTest, WindowsWithABareFfmpegTriesFiveCandidates) {
    test::write_fake_tool(path_dir() / "ffmpeg", test::fake_ffmpeg());
    place(path_dir() / "ffprobe.exe", Probe::fails);
    // The relative candidate bin\ffprobe.exe must exist in the working directory. On this
    // machine it is a single file name without a directory part, which the system then looks up
    // on the search path, so a copy lies there too.
    place(temp / "work" / "bin\\ffprobe.exe", Probe::fails);
    place(path_dir() / "bin\\ffprobe.exe", Probe::fails);
    place(path_dir() / "ffprobe", Probe::works);
    use_os("Windows", {{"LOCALAPPDATA", (temp / "lad").string()}});

    EXPECT_EQ(found_ffprobe(), "ffprobe");
    const std::string exe = (path_dir() / "ffprobe.exe").string();
    const std::string relative = (path_dir() / "bin\\ffprobe.exe").string();
    EXPECT_EQ(runs(), (strings{exe, relative, relative, exe, (path_dir() / "ffprobe").string()}));
}

TEST_F(FindFfprobeTest, WindowsSkipsAMissingRelativeCandidate) {
    test::write_fake_tool(path_dir() / "ffmpeg", test::fake_ffmpeg());
    // Not in the working directory, so never started although the search path has it.
    place(path_dir() / "bin\\ffprobe.exe", Probe::works);
    place(path_dir() / "ffprobe.exe", Probe::fails);
    use_os("Windows", {{"LOCALAPPDATA", (temp / "lad").string()}});

    EXPECT_EQ(found_ffprobe(), std::nullopt);
    const std::string exe = (path_dir() / "ffprobe.exe").string();
    EXPECT_EQ(runs(), (strings{exe, exe}));
}

TEST_F(FindFfprobeTest, WindowsPathCandidatesAreJoinedWithBackslashes) {
    // On this machine each of these paths is one oddly named file in the temp folder.
    const std::string lad = (temp / "lad").string();
    const std::string dir = lad + "\\Tarnwick\\ffmpeg";
    test::write_fake_tool(dir + "\\ffmpeg.exe", test::fake_ffmpeg());
    place(dir + "\\ffprobe.exe", Probe::fails);
    place(dir + "\\bin\\ffprobe.exe", Probe::fails);
    place(lad + "\\bin\\ffprobe.exe", Probe::works);
    use_os("Windows", {{"LOCALAPPDATA", lad}});

    EXPECT_EQ(found_ffprobe(), lad + "\\bin\\ffprobe.exe");
    EXPECT_EQ(runs(), (strings{dir + "\\ffprobe.exe", dir + "\\bin\\ffprobe.exe",
                               lad + "\\bin\\ffprobe.exe"}));
}

}  // namespace
}  // namespace tarnwick
