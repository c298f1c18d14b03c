/*
 * Checks how FFmpegManager looks for a working ffmpeg: first by bare name on the search path, then
 * through a list of install locations that depends on the operating system. Each test places fake
 * or real programs in a temporary sandbox, sets the operating system name with use_os, calls the
 * locator and compares its answer with the expected one. The fakes append to a shared run log when
 * started, so the tests can also check which programs were probed, how often and in what order.
 * Several tests use the install folder as a second witness, since it appears only once the lookup
 * falls back to the candidate list.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <system_error>

#include "support/locator_sandbox.h"
#include "tools/ffmpeg_manager.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

// What lies at one place where the locator may look.
struct Program {
    // The default is absent, so an empty {} in a case table means that nothing lies at that place.
    enum Kind { absent, fake, not_executable, unstartable, real_ffmpeg, folder } kind = absent;
    test::FakeTool tool{};
};

Program fake(test::FakeTool tool) {
    return {Program::fake, std::move(tool)};
}

// Each of these tools misses one condition of the probe: this one exits with 0 but writes its
// banner to stderr, the next writes it to stdout but exits with 1.
const test::FakeTool banner_on_stderr = test::tool_writing("", "ffmpeg version 6.0-fake\n");
const test::FakeTool banner_with_failure = test::tool_writing("ffmpeg version 6.0-fake\n", "", 1);
const test::FakeTool ffprobe_banner = test::fake_ffprobe();
const test::FakeTool hanging = test::hanging_tool("ffmpeg version 6.0-fake\n");
// Answers after 3 s: past the first probe's 2 s, well within the second try's 20 s.
const test::FakeTool slow = test::slow_ffmpeg(3000);
// Bounds that only catch a hang: a probe that never ends, or a third try.
constexpr std::chrono::seconds kHangBound{120};

// Takes the program by value because it changes the tool before writing it, while the case tables
// and the constants above must stay as they are. The parent folder is created even for an absent
// program.
void place(const fs::path& path, Program program, const fs::path& run_log) {
    fs::create_directories(path.parent_path());
    switch (program.kind) {
        case Program::absent:
            break;
        case Program::fake:
            // The log path belongs to the running test's sandbox, which does not exist yet when
            // the constants and case tables are built, so it is filled in only here.
            program.tool.run_log = run_log;
            test::write_fake_tool(path, program.tool);
            break;
        case Program::not_executable:
            program.tool = test::fake_ffmpeg(run_log);
            // The tool itself would work and would log its start; mode 0644 only takes away the
            // execute bit. An empty log therefore shows that it never ran.
            test::write_fake_tool(path, program.tool, 0644);
            break;
        case Program::unstartable:
            test::write_unstartable_file(path);
            break;
        case Program::real_ffmpeg:
            // The real tool does not write to the run log, so cases with this kind expect no
            // recorded starts even though the program is probed.
            fs::create_symlink(test::real_ffmpeg(), path);
            break;
        case Program::folder:
            fs::create_directories(path);
            break;
    }
}

// --- the bare-name probe on the search path -------------------------------------------------

struct SearchCase {
    const char* name;
    Program ffmpeg;
    Program ffmpeg_exe;
    std::optional<std::string> found;
    std::vector<std::string> runs;  // the fakes started, by file name, in order
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const SearchCase& c, std::ostream* out) {
    *out << c.name;
}

class SearchPathProbeTest : public test::LocatorTest,
                            public testing::WithParamInterface<SearchCase> {};

TEST_P(SearchPathProbeTest, AcceptsOnlyAWorkingFfmpegUnderItsBareName) {
    TARNWICK_SKIP_ON_WINDOWS(
        "\"ffmpeg\" and \"ffmpeg.exe\" are two programs only there (Windows: "
        "FfmpegSearchWin32Test)");
    const SearchCase& c = GetParam();
    place(path_dir() / "ffmpeg", c.ffmpeg, run_log());
    place(path_dir() / "ffmpeg.exe", c.ffmpeg_exe, run_log());
    use_os("Linux");

    auto start = steady_clock::now();
    EXPECT_EQ(FFmpegManager::_find_ffmpeg_in_path(), c.found);
    EXPECT_LT(steady_clock::now() - start, kHangBound);

    // The log holds full paths; cutting them to file names lets the table be written without
    // knowing the sandbox folder. Order and repeats are kept, so a second try shows up as a second
    // entry.
    std::vector<std::string> runs;
    for (const std::string& line : test::read_run_log(run_log())) {
        runs.push_back(fs::path(line).filename().string());
    }
    EXPECT_EQ(runs, c.runs);
    EXPECT_FALSE(fs::exists(linux_install_dir())) << "the probe creates no folder";
}

// The "ffmpeg.exe" column often holds a working fake, so that the result tells whether the search
// stopped at "ffmpeg" or went on. In SlowToAnswer the first try is cut off at 2 s and the second
// answers after 3 s, so "ffmpeg" wins with two starts and "ffmpeg.exe" is not run.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchPathProbeTest,
    testing::Values(
        SearchCase{"RealFfmpeg", {Program::real_ffmpeg}, {}, "ffmpeg", {}},
        SearchCase{"Working", fake(test::fake_ffmpeg()), {}, "ffmpeg", {"ffmpeg"}},
        SearchCase{"BothWorkFirstWins",
                   fake(test::fake_ffmpeg()),
                   fake(test::fake_ffmpeg()),
                   "ffmpeg",
                   {"ffmpeg"}},
        SearchCase{"OnlyExeName", {}, fake(test::fake_ffmpeg()), "ffmpeg.exe", {"ffmpeg.exe"}},
        SearchCase{"BannerOnStderr",
                   fake(banner_on_stderr),
                   fake(test::fake_ffmpeg()),
                   "ffmpeg.exe",
                   {"ffmpeg", "ffmpeg.exe"}},
        SearchCase{"NonZeroStatus", fake(banner_with_failure), {}, std::nullopt, {"ffmpeg"}},
        SearchCase{"FfprobeBanner",
                   fake(ffprobe_banner),
                   fake(ffprobe_banner),
                   std::nullopt,
                   {"ffmpeg", "ffmpeg.exe"}},
        // A probe that runs out of time is tried once more before the name is given up.
        SearchCase{"HangsUntilKilled",
                   fake(hanging),
                   fake(test::fake_ffmpeg()),
                   "ffmpeg.exe",
                   {"ffmpeg", "ffmpeg", "ffmpeg.exe"}},
        SearchCase{
            "SlowToAnswer", fake(slow), fake(test::fake_ffmpeg()), "ffmpeg", {"ffmpeg", "ffmpeg"}},
        SearchCase{"NoExecutePermission",
                   {Program::not_executable},
                   fake(test::fake_ffmpeg()),
                   "ffmpeg.exe",
                   {"ffmpeg.exe"}},
        SearchCase{"Nothing", {}, {}, std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.name); });

using FfmpegSearchTest = test::LocatorTest;

// A probe is cut off at 2 s and tried once more for 20 s; a tool that answers neither is given up.
TEST_F(FfmpegSearchTest, HangingProbeIsKilledAfterItsSecondTry) {
    place(path_dir() / test::program_file("ffmpeg"), fake(hanging), run_log());
    use_os(test::on_windows ? "Windows" : "Linux", {{"LOCALAPPDATA", test::utf8(temp / "lad")}});
    auto start = steady_clock::now();
    EXPECT_EQ(FFmpegManager::_find_ffmpeg_in_path(), std::nullopt);
    auto elapsed = steady_clock::now() - start;
    // The two tries take 2 s + 20 s = 22 s; the bound leaves 100 ms for timer inaccuracy. A lookup
    // that skipped the longer second try would end far below it.
    EXPECT_GE(elapsed, std::chrono::milliseconds(21900));
    // On Windows both names go through both tries, about 44 s in all, which still fits the 120 s
    // bound.
    EXPECT_LT(elapsed, kHangBound);
    // Windows runs "ffmpeg.exe" for both names, so it is started twice as often there.
    EXPECT_EQ(test::read_run_log(run_log()).size(), test::on_windows ? 4u : 2u);
}

// A file that has execute permission but cannot be started ends the search with an exception,
// unlike one without permission, which is passed over. All three entry points let the exception
// through.
TEST_F(FfmpegSearchTest, AProgramTheSystemCannotStartIsAnErrorForTheCaller) {
    TARNWICK_SKIP_ON_WINDOWS(
        "\"ffmpeg\" and \"ffmpeg.exe\" are two programs only there (Windows: "
        "FfmpegSearchWin32Test)");
    place(path_dir() / "ffmpeg", {Program::unstartable}, run_log());
    // A working fake under the second name: if the error were swallowed, the search would find
    // this one and leave a line in the log.
    place(path_dir() / "ffmpeg.exe", fake(test::fake_ffmpeg()), run_log());
    use_os("Linux");
    EXPECT_THROW(FFmpegManager::_find_ffmpeg_in_path(), std::system_error);
    EXPECT_THROW(FFmpegManager::get_ffmpeg_path(), std::system_error);
    EXPECT_THROW(FFmpegManager::check_ffmpeg(), std::system_error);
    EXPECT_TRUE(test::read_run_log(run_log()).empty()) << "ffmpeg.exe is not tried";
    EXPECT_FALSE(fs::exists(linux_install_dir())) << "no candidate list was built";
}

TEST_F(FfmpegSearchTest, FoundOnTheSearchPathCreatesNoFolder) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    // Replaces the sandbox's search path with the system folders; the variable has to live until
    // both lookups below are done.
    test::ScopedEnv path("PATH", "/usr/bin:/bin");
    use_os("Linux");
    EXPECT_EQ(FFmpegManager::get_ffmpeg_path(), "ffmpeg");
    EXPECT_TRUE(FFmpegManager::check_ffmpeg());
    EXPECT_FALSE(fs::exists(linux_install_dir()));
}

// Nothing is placed on the search path, so both names fail and the candidate list is tried to its
// end.
TEST_F(FfmpegSearchTest, NothingFoundAnywhere) {
    // Windows lists only places that do not exist on this machine.
    use_os("Windows", {{"LOCALAPPDATA", (temp / "lad").string()}});
    EXPECT_EQ(FFmpegManager::get_ffmpeg_path(), std::nullopt);
    EXPECT_FALSE(FFmpegManager::check_ffmpeg());
    // On systems where a backslash is an ordinary character, this is one folder with backslashes
    // in its name, directly under temp; on Windows it is three nested folders. The check holds
    // either way.
    EXPECT_TRUE(fs::is_directory(temp.path() / "lad\\Tarnwick\\ffmpeg"))
        << "falling back to the candidate list creates the install directory";
}

// --- the candidate probe --------------------------------------------------------------------

struct CandidateCase {
    const char* name;
    Program first;  // at the first candidate, {install}/ffmpeg
    bool first_wins;
    // Zero means that the file was passed over without running, or that it is the real tool, which
    // does not log.
    std::size_t first_starts;  // how often it was started
};

void PrintTo(const CandidateCase& c, std::ostream* out) {
    *out << c.name;
}

class CandidateProbeTest : public test::LocatorTest,
                           public testing::WithParamInterface<CandidateCase> {};

// The Linux list goes on to /usr/bin/ffmpeg, the real tool, whenever the first entry fails.
TEST_P(CandidateProbeTest, TakesTheFirstEntryThatPassesTheProbe) {
    TARNWICK_SKIP_ON_WINDOWS("the Linux list and its /usr/bin/ffmpeg, the real tool");
    // The failing cases expect this path as their result, so without the file the test stops here
    // instead of reporting misleading mismatches.
    ASSERT_TRUE(fs::is_regular_file("/usr/bin/ffmpeg"));
    const CandidateCase& c = GetParam();
    fs::path first = linux_install_dir() / "ffmpeg";
    // Nothing is put in path_dir(), so the bare names fail and the lookup reaches the candidate
    // list.
    place(first, c.first, run_log());
    use_os("Linux");

    auto start = steady_clock::now();
    EXPECT_EQ(FFmpegManager::get_ffmpeg_path(), c.first_wins ? first.string() : "/usr/bin/ffmpeg");
    EXPECT_LT(steady_clock::now() - start, kHangBound);
    // Only the fake at the first candidate logs, so the later probe of /usr/bin/ffmpeg does not
    // change the count.
    EXPECT_EQ(test::read_run_log(run_log()).size(), c.first_starts);
}

// Unstartable is simply passed over here, whereas the same file under a bare name on the search
// path makes the lookup throw. HangsUntilKilled and SlowToAnswer both count 2 starts, because a
// candidate also gets a second try after a timeout.
INSTANTIATE_TEST_SUITE_P(
    Cases, CandidateProbeTest,
    testing::Values(CandidateCase{"Working", fake(test::fake_ffmpeg()), true, 1},
                    CandidateCase{"LinkToRealFfmpeg", {Program::real_ffmpeg}, true, 0},
                    CandidateCase{"BannerOnStderr", fake(banner_on_stderr), false, 1},
                    CandidateCase{"NonZeroStatus", fake(banner_with_failure), false, 1},
                    CandidateCase{"FfprobeBanner", fake(ffprobe_banner), false, 1},
                    CandidateCase{"HangsUntilKilled", fake(hanging), false, 2},
                    CandidateCase{"SlowToAnswer", fake(slow), true, 2},
                    CandidateCase{"NoExecutePermission", {Program::not_executable}, false, 0},
                    CandidateCase{"Unstartable", {Program::unstartable}, false, 0},
                    CandidateCase{"Folder", {Program::folder}, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct InstalledCase {
    const char* os_name;
    const char* installed;  // relative to the temp folder
};

void PrintTo(const InstalledCase& c, std::ostream* out) {
    *out << c.os_name;
}

class InstalledToolTest : public test::LocatorTest,
                          public testing::WithParamInterface<InstalledCase> {};

TEST_P(InstalledToolTest, TheFirstCandidateFindsAToolInThePerUserFolder) {
    fs::path installed = temp.path() / GetParam().installed;
    place(installed, fake(test::fake_ffmpeg()), run_log());
    // LOCALAPPDATA is set for every row, but only the Windows row expects its tool below it.
    use_os(GetParam().os_name, {{"LOCALAPPDATA", (temp / "lad").string()}});
    EXPECT_EQ(FFmpegManager::get_ffmpeg_path(), installed.string());
    EXPECT_TRUE(FFmpegManager::check_ffmpeg());
}

// FreeBSD shares the Linux location, which shows that the per-user folder is not tied to the name
// "Linux".
INSTANTIATE_TEST_SUITE_P(
    Cases, InstalledToolTest,
    testing::Values(InstalledCase{"Linux", "home/.local/share/tarnwick/ffmpeg/ffmpeg"},
                    InstalledCase{"FreeBSD", "home/.local/share/tarnwick/ffmpeg/ffmpeg"},
                    InstalledCase{"Darwin",
                                  "home/Library/Application Support/Tarnwick/ffmpeg/ffmpeg"},
                    InstalledCase{"Windows", "lad\\Tarnwick\\ffmpeg\\ffmpeg.exe"}),
    [](const auto& info) { return std::string(info.param.os_name); });

TEST_F(FfmpegSearchTest, RepeatedWindowsEntriesAreEachProbedInTurn) {
    // An "ffmpeg" folder beside the program: entries 1 and 4, and 2 and 3, name the same files.
    fs::create_directories(temp.path() / "app\\ffmpeg");
    // Exits normally but prints the wrong text, so each probe ends at once and is rejected without
    // a second try.
    test::FakeTool broken = test::tool_writing("not ffmpeg\n");
    // Where a backslash is an ordinary character, the parent of both files is temp itself, so
    // these calls would not create the "app\ffmpeg" folder; that is why it is made separately
    // above.
    place(temp.path() / "app\\ffmpeg\\ffmpeg.exe", fake(broken), run_log());
    place(temp.path() / "app\\ffmpeg\\bin\\ffmpeg.exe", fake(broken), run_log());
    use_os("Windows", {{"LOCALAPPDATA", (temp / "lad").string()}});

    EXPECT_EQ(FFmpegManager::get_ffmpeg_path(), std::nullopt);
    const std::string folder = (temp.path() / "app\\ffmpeg").string();
    // Entries 1 to 4 give the order ffmpeg.exe, bin\ffmpeg.exe, bin\ffmpeg.exe, ffmpeg.exe. Four
    // lines for two files show that a rejected path is not remembered; dropping duplicates from
    // the list would break this expectation.
    EXPECT_EQ(test::read_run_log(run_log()),
              (std::vector<std::string>{folder + "\\ffmpeg.exe", folder + "\\bin\\ffmpeg.exe",
                                        folder + "\\bin\\ffmpeg.exe", folder + "\\ffmpeg.exe"}));
}

}  // namespace
}  // namespace tarnwick
