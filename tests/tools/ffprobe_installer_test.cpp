/*
 * Exercises FFmpegManager::ensure_ffprobe from a missing ffmpeg, through a target that already
 * works, to a download that installs or fails. A test picks the operating system and download
 * source through the fixture, calls with sink(), then compares the messages gathered in lines and
 * the files left on disk. The operating system must be chosen before the install directory is
 * asked for, because the directory depends on it.
 */
#include <gtest/gtest.h>

#include "installer_fixture.h"
#include "platform/checksum.h"
#include "tools/ffmpeg_manager.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

using test::mode_of;

// Logged first whenever the target is absent or fails its probe, on both families. The tests
// compare whole lines, so the wording must match exactly.
const char* const kNotWorking = "ffprobe not found or not working";
const char* const kNonWindows =
    "For non-Windows platforms, please install ffmpeg package which includes ffprobe";
const char* const kNotInArchive = "✗ Could not find ffprobe.exe in the downloaded archive.";

class EnsureFfprobeTest : public InstallerTest {
protected:
    void SetUp() override {
        // Must come first: it creates path_dir() and points PATH at it, which is where the fake
        // ffmpeg goes.
        InstallerTest::SetUp();
        // A working ffmpeg elsewhere.
        write_fake_tool(path_dir() / program_file("ffmpeg"), fake_ffmpeg());
    }

    // Runs the rest of the test as on Windows, with the install directory beneath the temp
    // folder.
    fs::path use_windows() {
        use_os("Windows", {{"LOCALAPPDATA", (temp / "local").string()}});
        // Asking for the directory also creates it. On POSIX the backslashes in its text are
        // ordinary characters, so it is one oddly named folder directly inside temp.
        const fs::path install_dir(FFmpegManager::get_install_dir());
        return install_dir;
    }
};

TEST_F(EnsureFfprobeTest, WithoutFfmpegNothingIsInstalled) {
    use_windows();  // no Windows candidate path exists here
    // This empties the only folder on PATH. The run then ends at the ffmpeg message, without
    // kNotWorking.
    fs::remove(path_dir() / program_file("ffmpeg"));
    EXPECT_FALSE(FFmpegManager::ensure_ffprobe(sink()));
    EXPECT_EQ(lines, (Lines{"ffmpeg not found - cannot install ffprobe without ffmpeg"}));
}

TEST_F(EnsureFfprobeTest, AnExistingTargetIsProbedAndMadeExecutableFirst) {
    TARNWICK_SKIP_ON_WINDOWS("mode bits, and a tool named without \".exe\"");
    const fs::path target = linux_install_dir() / "ffprobe";
    // (mode of the target, it works, expected lines)
    const std::vector<std::tuple<unsigned, bool, Lines>> cases = {
        {0755, true, {"✓ ffprobe found: " + target.string()}},
        {0644, true, {"✓ ffprobe found: " + target.string()}},
        {0755, false, {kNotWorking, kNonWindows}},
    };
    // The 0644 case shows the order of steps: a file without execute bits can pass the probe only
    // if it was made executable beforehand.
    for (const auto& [mode, works, expected] : cases) {
        // The mode appears in decimal in the trace: 0755 reads as 493 and 0644 as 420.
        SCOPED_TRACE(std::to_string(mode) + (works ? " working" : " failing"));
        lines.clear();
        fs::create_directories(linux_install_dir());
        write_fake_tool(target, works ? fake_ffprobe() : tool_writing("", "broken", 1), mode);
        EXPECT_EQ(FFmpegManager::ensure_ffprobe(sink()), works);
        EXPECT_EQ(lines, expected);
        // Holds for the failing tool too, so the mode is set whatever the probe then says.
        EXPECT_EQ(mode_of(target), 0755u);
    }
    // An absent target must log the same two lines as one that fails.
    fs::remove(target);
    lines.clear();
    EXPECT_FALSE(FFmpegManager::ensure_ffprobe(sink()));
    EXPECT_EQ(lines, (Lines{kNotWorking, kNonWindows}));
}

TEST_F(EnsureFfprobeTest, OnWindowsAWorkingTargetNeedsNoDownload) {
    const fs::path install_dir = use_windows();
    write_fake_tool(install_dir / "ffprobe.exe", fake_ffprobe());
    // Nothing is published under this name, so an attempted download would fail the test.
    use_ffprobe_source({address_of("nothing-here.zip"), ""});
    EXPECT_TRUE(FFmpegManager::ensure_ffprobe(sink()));
    EXPECT_EQ(lines, (Lines{"✓ ffprobe found: " + (install_dir / "ffprobe.exe").string()}));
}

TEST_F(EnsureFfprobeTest, OnWindowsTheFirstSelectedMemberThatLandsIsInstalled) {
    const fs::path install_dir = use_windows();
    // An existing target that fails is replaced.
    write_fake_tool(install_dir / "ffprobe.exe", tool_writing("", "broken", 1));
    const std::string body = ffprobe_script("chosen");
    // Only the third member carries body, so reading the target back tells which one was
    // installed. Its name uses backslashes as separators, and it must still be recognised as lying
    // in a bin folder.
    use_ffprobe_source({publish("ffmpeg-release-essentials.zip", "zip",
                                {TestMember::file("ffprobe.exe", "top level: no bin folder", 0755),
                                 TestMember::file("essentials/bin/FFPROBE.EXE", "capitals", 0755),
                                 TestMember::file("essentials\\bin\\ffprobe.exe", body, 0755),
                                 TestMember::file("later/bin/ffprobe.exe", "not looked at", 0755)}),
                        ""});

    EXPECT_TRUE(FFmpegManager::ensure_ffprobe(sink()));
    const fs::path target = install_dir / "ffprobe.exe";
    // Progress lines are filtered out here, leaving the messages that frame the download.
    EXPECT_EQ(lines_without_progress(),
              (Lines{kNotWorking, "✓ ffprobe installed to: " + target.string()}));
    // Stops the test before lines[1] could be read out of range.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Downloading ffprobe: 0%");
    EXPECT_EQ(read_file(target), body);
    EXPECT_FALSE(fs::exists(install_dir / "essentials"));  // the member's folder is removed
    EXPECT_FALSE(fs::exists(install_dir / "later"));
    EXPECT_TRUE(leftovers().empty());  // the temporary archive is removed
}

TEST_F(EnsureFfprobeTest, TheCleanUpKeepsFoldersThatWereThereBefore) {
    const fs::path install_dir = use_windows();
    // The member below unpacks into this same bin folder, so removing the whole folder after the
    // install would lose the file.
    write_file(install_dir / "bin" / "keep.txt", "mine", 0644);
    write_file(install_dir / "tools" / "keep.txt", "mine", 0644);
    use_ffprobe_source(
        {publish("bin.zip", "zip", {TestMember::file("bin/ffprobe.exe", ffprobe_script(), 0755)}),
         ""});
    EXPECT_TRUE(FFmpegManager::ensure_ffprobe(sink()));
    EXPECT_EQ(read_file(install_dir / "bin" / "keep.txt"), "mine");
    EXPECT_EQ(read_file(install_dir / "ffprobe.exe"), ffprobe_script());

    // Folders made by the extraction beneath an existing one go; the existing one stays.
    fs::remove(install_dir / "ffprobe.exe");
    // The target had to be deleted first, since a working ffprobe.exe would end the call before
    // any download.
    use_ffprobe_source(
        {publish("nested.zip", "zip",
                 {TestMember::file("tools/ffmpeg-7/bin/ffprobe.exe", ffprobe_script(), 0755)}),
         ""});
    EXPECT_TRUE(FFmpegManager::ensure_ffprobe(sink()));
    EXPECT_EQ(read_file(install_dir / "tools" / "keep.txt"), "mine");
    EXPECT_FALSE(fs::exists(install_dir / "tools" / "ffmpeg-7"));
}

TEST_F(EnsureFfprobeTest, OnWindowsFailuresAreReported) {
    const fs::path install_dir = use_windows();
    // The archive itself is good and would install, so in the checksum case the digest alone
    // causes the failure.
    const std::string archive_url = publish(
        "essentials.zip", "zip", {TestMember::file("x/bin/ffprobe.exe", ffprobe_script(), 0755)});
    // Sixty-four hex digits have the shape of a SHA-256 digest, so the file reads as a checksum
    // that simply does not match.
    publish_text("wrong.sha256", std::string(64, 'a') + "\n");
    // (source, expected last line start, the temporary archive stays)
    const std::vector<std::tuple<DownloadSource, std::string, bool>> cases = {
        {{publish("no-probe.zip", "zip",
                  {TestMember::file("bin/ffmpeg.exe", "x", 0755),
                   TestMember::file("ffprobe.exe", "x", 0755)}),
          ""},
         kNotInArchive,
         false},
        {{address_of("missing.zip"), ""}, "Error downloading ffprobe: ", true},
        {{archive_url, address_of("wrong.sha256")},
         "Error downloading ffprobe: SHA-256 checksum mismatch",
         true},
        {{publish("escape.zip", "zip",
                  {TestMember::file("../../escape/bin/ffprobe.exe", ffprobe_script(), 0755)}),
          ""},
         "Error downloading ffprobe: Refusing",
         true},
    };
    // Finding no suitable member is an ordinary outcome that removes the temporary archive, while
    // the three errors leave one entry behind. That includes missing.zip, where no archive was
    // ever served.
    for (const auto& [source, last_line, archive_stays] : cases) {
        SCOPED_TRACE(source.url);
        lines.clear();
        // Without this, files left by earlier cases would add to the count of leftovers. The
        // published archives are in the suite's folder and are not touched.
        fs::remove_all(tmp_dir());
        fs::create_directories(tmp_dir());
        use_ffprobe_source(source);

        EXPECT_FALSE(FFmpegManager::ensure_ffprobe(sink()));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), kNotWorking);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The rest of the message may vary.
        EXPECT_EQ(lines.back().rfind(last_line, 0), 0u) << lines.back();
        EXPECT_EQ(leftovers().size(), archive_stays ? 1u : 0u);
        EXPECT_FALSE(fs::exists(install_dir / "ffprobe.exe"));
    }
    EXPECT_FALSE(fs::exists(temp / "escape"));
    EXPECT_FALSE(fs::exists(install_dir.parent_path() / "escape"));
}

TEST_F(EnsureFfprobeTest, ADownloadWithoutLengthShowsNoProgress) {
    TARNWICK_SKIP_UNDER_WINE(
        "its Schannel hides the server's close_notify, so a body ending with the connection fails");
    const fs::path install_dir = use_windows();
    publish("essentials.zip", "zip",
            {TestMember::file("x/bin/ffprobe.exe", ffprobe_script(), 0755)});
    // The same archive is requested through the server's nolength route, which is why the address
    // returned by publish is not used.
    use_ffprobe_source({server().url("nolength/" + publish_prefix + "essentials.zip"), ""});
    EXPECT_TRUE(FFmpegManager::ensure_ffprobe(sink()));
    // The unfiltered lines are compared, so a single progress line would fail the test.
    EXPECT_EQ(lines, (Lines{kNotWorking,
                            "✓ ffprobe installed to: " + (install_dir / "ffprobe.exe").string()}));
}

}  // namespace
}  // namespace tarnwick::test
