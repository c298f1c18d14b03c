/*
 * Runs FFmpegManager::download_ffmpeg() against a test server and checks the lines it reports, the
 * installed files and what is left behind. A test publishes archives or plain files, names them as
 * sources and calls the installer with sink(), which gathers the reported lines in `lines`. The
 * installer goes through the sources in order until one yields a working ffmpeg. `lines` keeps
 * growing over calls, so a test that installs more than once clears it in between.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <tuple>

#include "installer_fixture.h"
#include "platform/checksum.h"
#include "support/fake_tool.h"
#include "tools/ffmpeg_manager.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using platform::DigestKind;
using Lines = std::vector<std::string>;

using test::mode_of;

bool has_line_starting(const Lines& lines, const std::string& start) {
    for (const auto& line : lines) {
        if (line.rfind(start, 0) == 0)
            return true;
    }
    return false;
}

// A typical build: the tools in a bin folder beneath a top folder, not marked executable (named
// with ".exe" in a Windows build).
std::vector<TestMember> build_members(const std::string& top = "ffmpeg-6.0-amd64-static") {
    // Four members, which the installer reports as "Extracted 4 files": folders count too. The
    // mode 0644 makes the installer set the execute bits itself.
    return {TestMember::dir(top + "/"), TestMember::dir(top + "/bin/"),
            TestMember::file(top + "/bin/" + program_file("ffmpeg"), ffmpeg_script(), 0644),
            TestMember::file(top + "/bin/" + program_file("ffprobe"), ffprobe_script(), 0644)};
}

// The installer of this machine's family: Linux, or on Windows the Windows family with its
// install directory beneath LOCALAPPDATA and ".exe" names.
class DownloadFfmpegTest : public InstallerTest {
protected:
    void SetUp() override {
        InstallerTest::SetUp();
        if (on_windows)
            use_os("Windows", {{"LOCALAPPDATA", utf8(temp / "local")}});
    }
    static std::string family() { return on_windows ? "windows" : "linux"; }
    // Must agree with the LOCALAPPDATA that SetUp() gives, beneath which the installer adds
    // Tarnwick\ffmpeg.
    fs::path install_dir() const {
        return on_windows ? temp / "local" / "Tarnwick" / "ffmpeg" : linux_install_dir();
    }
    fs::path ffmpeg_target() const { return install_dir() / program_file("ffmpeg"); }
    fs::path ffprobe_target() const { return install_dir() / program_file("ffprobe"); }
    std::string installed_line() const { return "✓ FFmpeg installed: " + utf8(ffmpeg_target()); }
    // Hides the base function to default to this machine's family. The qualified call below is
    // needed, as a plain one would call this function again without end.
    void use_sources(std::vector<DownloadSource> sources, const std::string& which = family()) {
        InstallerTest::use_sources(std::move(sources), which);
    }
};

TEST_F(DownloadFfmpegTest, InstallsFromEachArchiveFormat) {
    for (const std::string& format : archive_formats()) {
        SCOPED_TRACE(format);
        lines.clear();
        // Without this, a copy left by the previous format could make a failed installation look
        // right.
        fs::remove_all(install_dir());
        use_sources({{publish("build." + format, format, build_members()), ""}});

        ASSERT_TRUE(FFmpegManager::download_ffmpeg(sink()));
        EXPECT_EQ(lines_without_progress(),
                  (Lines{"Downloading FFmpeg for " + family() + "...", "Trying URL 1/1...",
                         "Download complete. Extracting...", "Extracted 4 files", installed_line(),
                         "✓ FFprobe installed", "✓ FFmpeg installation completed successfully!"}));
        EXPECT_EQ(read_file(ffmpeg_target()), ffmpeg_script());
        EXPECT_EQ(read_file(ffprobe_target()), ffprobe_script());
        // The archive held 0644, so 0755 shows that the installer added the execute bits; Windows
        // has none to check.
        if (!on_windows) {
            EXPECT_EQ(mode_of(ffmpeg_target()), 0755u);
            EXPECT_EQ(mode_of(ffprobe_target()), 0755u);
        }
        EXPECT_TRUE(leftovers().empty());  // the download folder is gone
    }
    // The locator finds the installed copy as its first candidate (PATH holds no ffmpeg).
    EXPECT_EQ(FFmpegManager::get_ffmpeg_path(), utf8(ffmpeg_target()));
}

TEST_F(DownloadFfmpegTest, ReportsProgressOnlyWhenTheLengthIsAnnounced) {
    TARNWICK_SKIP_UNDER_WINE(
        "its Schannel hides the server's close_notify, so a body ending with the connection fails");
    // An address with no known ending: nothing is extracted and no ffmpeg turns up.
    std::string body(10000, 'x');
    // Served twice: once with its length and once through nolength/, where without a total no
    // percentage can be worked out.
    const std::string url = publish_text("build.bin", body);
    use_sources({{url, ""}, {server().url("nolength/" + publish_prefix + "build.bin"), ""}});

    EXPECT_FALSE(FFmpegManager::download_ffmpeg(sink()));
    // Progress counts whole blocks of 8192 bytes against the 10000 announced: 8192 gives 81% and
    // 16384 gives 163%, both rounded down. So small a body shows as 0.0MB. The second source has
    // no progress lines at all.
    EXPECT_EQ(lines, (Lines{"Downloading FFmpeg for " + family() + "...", "Trying URL 1/2...",
                            "Downloading: 0% (0.0MB / 0.0MB)", "Downloading: 81% (0.0MB / 0.0MB)",
                            "Downloading: 163% (0.0MB / 0.0MB)", "Download complete. Extracting...",
                            "Extracted 0 files", "✗ Could not find ffmpeg in downloaded files",
                            "Trying URL 2/2...", "Download complete. Extracting...",
                            "Extracted 0 files", "✗ Could not find ffmpeg in downloaded files",
                            "✗ All download attempts failed"}));
    EXPECT_TRUE(leftovers().empty());
}

// The window's toolkit sets the C locale from the environment; a decimal comma there must not
// turn the progress line into "0,0MB". The locale is built for the test with localedef.
TEST_F(DownloadFfmpegTest, ProgressLineKeepsItsDecimalPointUnderADecimalCommaLocale) {
    TARNWICK_SKIP_ON_WINDOWS("a glibc locale made with localedef");
    TempFolder locales;
    // localedef unpacks the character map with gzip from the search path.
    shell("PATH=/usr/bin:/bin localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8").string() +
          "' >/dev/null 2>&1");
    // A failed build shows as a missing file, as the exit status above is not looked at.
    if (!fs::exists(locales / "de_DE.UTF-8" / "LC_NUMERIC")) {
        GTEST_SKIP() << "localedef could not build de_DE.UTF-8 (package locales)";
    }
    // glibc looks for compiled locales in LOCPATH, so this must be set before setlocale().
    ScopedEnv locale_path("LOCPATH", locales.path().string());
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    // Kept for a check further down: a failed ASSERT here would leave the test at once, with the
    // comma locale still in force for the tests after it.
    const std::string comma_probe = probe;
    // 1572864 bytes are 1.5 times 1048576, which puts a digit after the decimal point. They also
    // make exactly 192 blocks of 8192, so the last progress line reads 100%.
    use_sources({{publish_text("build.bin", std::string(1572864, 'x')), ""}});

    EXPECT_FALSE(FFmpegManager::download_ffmpeg(sink()));
    std::setlocale(LC_ALL, "C");

    ASSERT_EQ(comma_probe, "0,5") << "the locale has no decimal comma";
    EXPECT_TRUE(has_line_starting(lines, "Downloading: 100% (1.5MB / 1.5MB)")) << lines.back();
    for (const std::string& line : lines)
        EXPECT_EQ(line.find(','), std::string::npos) << line;
}

TEST_F(DownloadFfmpegTest, AFailedSourceLeadsToTheNext) {
    const std::string good = publish("good.tar.gz", "tar.gz", build_members());
    publish_text("garbage.zip", std::string(3000, 'g'));
    publish_text("build.tar.xz", std::string(3000, 'x'));  // not xz at all
    // Four failures of different kinds come before the source that works: a missing file, a
    // transfer that fails, a file that is not a zip and one that is not xz. The last reaches the
    // good archive by a redirect.
    use_sources({
        {address_of("missing.zip"), ""},
        {server().url("short/" + publish_prefix + "good.tar.gz"), ""},
        {address_of("garbage.zip"), ""},
        {address_of("build.tar.xz"), ""},
        {server().url("redirect/" + publish_prefix + "good.tar.gz"), ""},
    });

    EXPECT_TRUE(FFmpegManager::download_ffmpeg(sink()));
    const Lines shown = lines_without_progress();
    ASSERT_GE(shown.size(), 12u);
    EXPECT_EQ(shown[1], "Trying URL 1/5...");
    EXPECT_EQ(shown[2].rfind("✗ Failed with URL 1: ", 0), 0u) << shown[2];
    EXPECT_NE(shown[2].find("404"), std::string::npos) << shown[2];
    EXPECT_EQ(shown[3], "Trying URL 2/5...");
    EXPECT_EQ(shown[4].rfind("✗ Failed with URL 2: ", 0), 0u) << shown[4];
    EXPECT_EQ(shown[5], "Trying URL 3/5...");
    EXPECT_EQ(shown[6], "Download complete. Extracting...");
    EXPECT_EQ(shown[7].rfind("✗ Failed with URL 3: ", 0), 0u) << shown[7];
    EXPECT_EQ(shown[8], "Trying URL 4/5...");
    EXPECT_EQ(shown[10].rfind("✗ Failed with URL 4: ", 0), 0u) << shown[10];
    EXPECT_EQ(shown[11], "Trying URL 5/5...");
    EXPECT_EQ(shown.back(), "✓ FFmpeg installation completed successfully!");
    EXPECT_EQ(read_file(ffmpeg_target()), ffmpeg_script());
    (void)good;
}

TEST_F(DownloadFfmpegTest, AnUntrustedServerFailsEveryAttempt) {
    DownloadSettings settings;
    (on_windows ? settings.windows_sources
                : settings.linux_sources) = {{publish("build.zip", "zip", build_members()), ""}};
    // The server's certificate does not chain to this bundle, so the connection fails before a
    // byte of the archive arrives.
    settings.ca_bundle = utf8(server().untrusted_ca_bundle());
    use_settings(settings);

    EXPECT_FALSE(FFmpegManager::download_ffmpeg(sink()));
    // Heading, attempt, failure and final line: "Download complete" does not appear.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2].rfind("✗ Failed with URL 1: ", 0), 0u) << lines[2];
    // "certificate" or "Certificate", as the TLS library writes it.
    EXPECT_NE(lines[2].find("ertificate"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "✗ All download attempts failed");
    EXPECT_FALSE(fs::exists(ffmpeg_target()));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(DownloadFfmpegTest, LaterSearchesSeeWhatEarlierAttemptsLeft) {
    // The first build holds only an ffprobe, at its top; the second build's own ffprobe lies
    // deeper, so the walk (files before subfolders) takes the first build's.
    use_sources({
        {publish("first.zip", "zip", {TestMember::file("ffprobe", ffprobe_script("first"), 0755)}),
         ""},
        {publish("second.tar.gz", "tar.gz", build_members()), ""},
    });

    EXPECT_TRUE(FFmpegManager::download_ffmpeg(sink()));
    // The first attempt ends without an ffmpeg, but the files it extracted stay for the second
    // attempt's search.
    EXPECT_EQ(lines_without_progress(),
              (Lines{"Downloading FFmpeg for " + family() + "...", "Trying URL 1/2...",
                     "Download complete. Extracting...", "Extracted 1 files",
                     "✗ Could not find ffmpeg in downloaded files", "Trying URL 2/2...",
                     "Download complete. Extracting...", "Extracted 4 files", installed_line(),
                     "✓ FFprobe installed", "✓ FFmpeg installation completed successfully!"}));
    // The argument "first" marks that script's contents and so tells the two ffprobe files apart.
    EXPECT_EQ(read_file(ffprobe_target()), ffprobe_script("first"));
}

TEST_F(DownloadFfmpegTest, RefusesArchivesThatReachOutsideTheDownloadFolder) {
    const fs::path outside = temp / "outside";
    // Three ways out of the folder: an absolute member name, a name that climbs with "..", and a
    // link to the outside followed by a member written through it.
    use_sources({
        {publish("absolute.zip", "zip",
                 {TestMember::file(utf8(outside / program_file("ffmpeg")), ffmpeg_script(), 0755)}),
         ""},
        {publish("parent.tar.gz", "tar.gz",
                 {TestMember::file("../../../outside/" + program_file("ffmpeg"), ffmpeg_script(),
                                   0755)}),
         ""},
        {publish("link." + archive_formats()[1], archive_formats()[1],
                 {TestMember::symlink("bin", utf8(outside)),
                  TestMember::file("bin/" + program_file("ffmpeg"), ffmpeg_script(), 0755)}),
         ""},
    });

    EXPECT_FALSE(FFmpegManager::download_ffmpeg(sink()));
    for (const std::string number : {"1", "2", "3"}) {
        EXPECT_TRUE(has_line_starting(lines, "✗ Failed with URL " + number + ": Refusing"))
            << number;
    }
    EXPECT_EQ(lines.back(), "✗ All download attempts failed");
    // No member may have created the target, not even the one that goes through the link.
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(ffmpeg_target()));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(DownloadFfmpegTest, OnWindowsOnlyAnExeIsTakenWhateverItsLetterCase) {
    // Set on each system, so the Windows rules are tested on POSIX machines as well.
    use_os("Windows", {{"LOCALAPPDATA", (temp / "local").string()}});
    use_sources({{publish("win.zip", "zip",
                          {TestMember::file("ffmpeg", ffmpeg_script("no-ending"), 0755),
                           TestMember::file("build/bin/FFMPEG.EXE", ffmpeg_script(), 0755),
                           TestMember::file("build/bin/FFPROBE.EXE", ffprobe_script(), 0755)}),
                  ""}},
                "windows");

    ASSERT_TRUE(FFmpegManager::download_ffmpeg(sink()));
    // Asked from the manager, since on POSIX the backslashes in the Windows-style directory are
    // part of a folder name, and a path built from separate folders would not match.
    const fs::path installed = path(FFmpegManager::get_install_dir());
    EXPECT_EQ(lines_without_progress()[0], "Downloading FFmpeg for windows...");
    EXPECT_TRUE(has_line_starting(lines, "✓ FFmpeg installed: " + utf8(installed / "ffmpeg.exe")));
    // The contents tell which member was taken: the one marked "no-ending" lies at the top and
    // must be passed over. The installed name is lower case whatever the archive used.
    EXPECT_EQ(read_file(installed / "ffmpeg.exe"), ffmpeg_script());
    EXPECT_EQ(read_file(installed / "ffprobe.exe"), ffprobe_script());
    EXPECT_FALSE(fs::exists(installed / "ffmpeg"));
}

TEST_F(DownloadFfmpegTest, ElsewhereFfmpegNeedsNoExecuteBitButFfmpegExeDoes) {
    TARNWICK_SKIP_ON_WINDOWS("execute bits, and the Linux family's rule for \"ffmpeg.exe\"");
    // A non-executable ffmpeg.exe at the top is passed over; the non-executable bin/ffmpeg is
    // taken and installed executable.
    use_sources({{publish("build.zip", "zip",
                          {TestMember::file("ffmpeg.exe", "not a program", 0644),
                           TestMember::file("bin/ffmpeg", ffmpeg_script(), 0644)}),
                  ""}});

    ASSERT_TRUE(FFmpegManager::download_ffmpeg(sink()));
    EXPECT_EQ(read_file(ffmpeg_target()), ffmpeg_script());
    EXPECT_EQ(mode_of(ffmpeg_target()), 0755u);
    // Without an ffprobe in the build the installation still succeeds, with the two notes.
    EXPECT_EQ(lines_without_progress(),
              (Lines{"Downloading FFmpeg for linux...", "Trying URL 1/1...",
                     "Download complete. Extracting...", "Extracted 2 files",
                     "✓ FFmpeg installed: " + ffmpeg_target().string(),
                     "Looking for ffprobe in subdirectories...",
                     "Warning: ffprobe not found. Searching more thoroughly...",
                     "✓ FFmpeg installation completed successfully!"}));
}

TEST_F(DownloadFfmpegTest, VerificationRunsTheInstalledTools) {
    // Each failing fake prints its message as error output and ends with a status other than 0,
    // the last argument.
    const std::string failing_ffprobe =
        fake_tool_contents(tool_writing("", "ffprobe: broken build\n", 3));
    const std::string failing_ffmpeg =
        fake_tool_contents(tool_writing("", "ffmpeg: cannot load\n", 1));
    const std::string hanging_ffprobe = fake_tool_contents(hanging_tool());
    const std::string ffmpeg = "bin/" + program_file("ffmpeg");
    const std::string ffprobe = "bin/" + program_file("ffprobe");

    // A failing ffprobe only warns.
    use_sources({{publish("bad_probe.zip", "zip",
                          {TestMember::file(ffmpeg, ffmpeg_script(), 0755),
                           TestMember::file(ffprobe, failing_ffprobe, 0755)}),
                  ""}});
    EXPECT_TRUE(FFmpegManager::download_ffmpeg(sink()));
    EXPECT_TRUE(
        has_line_starting(lines, "Warning: ffprobe found but not working: ffprobe: broken build"));

    // A failing ffmpeg fails the attempt with the start of its error output.
    lines.clear();
    // Holds no ffprobe: the verification of ffmpeg alone has to fail the attempt.
    use_sources(
        {{publish("bad_ffmpeg.zip", "zip", {TestMember::file(ffmpeg, failing_ffmpeg, 0755)}), ""}});
    EXPECT_FALSE(FFmpegManager::download_ffmpeg(sink()));
    EXPECT_TRUE(has_line_starting(lines, "✗ ffmpeg verification failed: ffmpeg: cannot load"));

    // A hanging ffprobe fails the attempt once its 5 seconds are up, and the 20 of its second try.
    lines.clear();
    use_sources({{publish("hanging.zip", "zip",
                          {TestMember::file(ffmpeg, ffmpeg_script(), 0755),
                           TestMember::file(ffprobe, hanging_ffprobe, 0755)}),
                  ""}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(FFmpegManager::download_ffmpeg(sink()));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // 5 plus 20 seconds make 25; half a second is allowed for timer tolerance. The upper bound
    // shows that the hanging tool is given up, with room for a slow machine.
    EXPECT_GE(elapsed, std::chrono::milliseconds(24500));
    EXPECT_LT(elapsed, std::chrono::seconds(120));
    EXPECT_TRUE(has_line_starting(lines, "✗ Verification error: "));
    EXPECT_EQ(lines.back(), "✗ All download attempts failed");
}

TEST_F(DownloadFfmpegTest, SevenZipSourcesUseTheExternalProgram) {
    TARNWICK_SKIP_ON_WINDOWS("the fake 7z is a shell script that unpacks by hand");
    // The contents do not matter, since the fake 7z below never reads them. It expects the call
    // `7z x ARCHIVE -oFOLDER`, takes the folder by cutting "-o" off the third argument, and ends
    // with status 9 when the first argument is not x or the archive does not exist.
    publish_text("build.7z", "pretend 7z data");
    use_sources({{address_of("build.7z"), ""}});

    // Missing 7z, a 7z that fails, and one that extracts.
    const std::string extracting_7z =
        "#!/bin/sh\nPATH=/usr/bin:/bin\nout=${3#-o}\n"
        "[ \"$1\" = x ] && [ -f \"$2\" ] || exit 9\n"
        "mkdir -p \"$out/ffmpeg-7z/bin\"\n"
        "printf '%s' '" +
        ffmpeg_script() +
        "' > \"$out/ffmpeg-7z/bin/ffmpeg\"\n"
        "chmod 755 \"$out/ffmpeg-7z/bin/ffmpeg\"\n";
    // (7z script or none, succeeds)
    const std::vector<std::tuple<std::string, bool>> cases = {
        {"", false}, {"#!/bin/sh\nexit 2\n", false}, {extracting_7z, true}};
    for (const auto& [script, succeeds] : cases) {
        SCOPED_TRACE(script);
        lines.clear();
        // Removes the script of the case before, and leaves the first case with no 7z in the
        // folder.
        fs::remove(path_dir() / "7z");
        if (!script.empty())
            write_file(path_dir() / "7z", script);

        EXPECT_EQ(FFmpegManager::download_ffmpeg(sink()), succeeds);
        const Lines shown = lines_without_progress();
        ASSERT_GE(shown.size(), 5u);
        EXPECT_EQ(shown[3], "7z format detected, trying to extract...");
        if (succeeds) {
            // The downloaded file stays and counts.
            EXPECT_EQ(shown[4], "Extracted 2 files");
            EXPECT_EQ(shown.back(), "✓ FFmpeg installation completed successfully!");
        } else {
            EXPECT_EQ(shown[4], "Could not extract 7z file. Trying next URL...");
            EXPECT_EQ(shown.back(), "✗ All download attempts failed");
        }
    }
}

// The archive is checked against the published digest before anything in it is extracted. The
// Windows build checks a zip (with BCrypt's digests), the others an xz-compressed tar.
TEST_F(DownloadFfmpegTest, PublishedChecksumsAreCheckedBeforeExtracting) {
    const std::string name = on_windows ? "build.zip" : "build.tar.xz";
    const std::string url = publish(name, on_windows ? "zip" : "tar.xz", build_members());
    // The archive as the server holds it, so the digests are taken from the bytes that will be
    // downloaded.
    const fs::path archive = www() / path(publish_prefix + name);
    const std::string sha256 = platform::file_digest(archive, DigestKind::sha256).hex;
    const std::string md5 = platform::file_digest(archive, DigestKind::md5).hex;
    // The entry for another file comes first, so the digest has to be found by file name and not
    // taken from the first line.
    publish_text("checksums.sha256",
                 std::string(64, '0') + "  other.zip\n" + sha256 + "  " + name + "\n");
    publish_text(name + ".md5", md5 + "  " + name + "\n");
    // 64 hex digits are a well-formed SHA-256 digest, so this fails as a mismatch. The 32 digits
    // of the .md5 file, asked for as SHA-256, give "no SHA-256 checksum" instead.
    publish_text("wrong.sha256", std::string(64, 'a') + "  " + name + "\n");

    // (checksum file, kind, succeeds, start of the error)
    const std::vector<std::tuple<std::string, DigestKind, bool, std::string>> cases = {
        {"checksums.sha256", DigestKind::sha256, true, ""},
        {name + ".md5", DigestKind::md5, true, ""},
        {"wrong.sha256", DigestKind::sha256, false, "SHA-256 checksum mismatch for " + name},
        {name + ".md5", DigestKind::sha256, false, "no SHA-256 checksum for " + name},
        {"missing.sha256", DigestKind::sha256, false, "cannot fetch the checksum file"},
    };
    for (const auto& [checksum_file, kind, succeeds, error] : cases) {
        SCOPED_TRACE(checksum_file);
        lines.clear();
        // A copy from a case that succeeded would break the check that a refused archive installs
        // nothing.
        fs::remove_all(install_dir());
        use_sources({{url, address_of(checksum_file), kind}});

        EXPECT_EQ(FFmpegManager::download_ffmpeg(sink()), succeeds);
        if (succeeds) {
            EXPECT_EQ(read_file(ffmpeg_target()), ffmpeg_script());
            continue;
        }
        const Lines shown = lines_without_progress();
        // Heading, attempt, failure and final line: the failure follows the attempt directly,
        // without "Download complete. Extracting...", so the check came before extraction.
        ASSERT_EQ(shown.size(), 4u);
        EXPECT_EQ(shown[2].rfind("✗ Failed with URL 1: " + error, 0), 0u) << shown[2];
        EXPECT_FALSE(fs::exists(ffmpeg_target()));
    }
}

TEST_F(DownloadFfmpegTest, AnInstallDirectoryThatCannotBeMadeEndsTheCall) {
    // The first folder of the install directory's path beneath the test's folder.
    const std::string blocked = on_windows ? "local" : ".local";
    // A plain file in the path makes creating the folders beneath it fail on both systems.
    write_file((on_windows ? temp.path() : home()) / blocked, "a file where a folder belongs",
               0644);
    use_sources({{publish("build.zip", "zip", build_members()), ""}});

    // The details, which must name the blocked path, are written to standard error, so capturing
    // has to start before the call.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(FFmpegManager::download_ffmpeg(sink()));
    const std::string details = testing::internal::GetCapturedStderr();
    // A single line, without the heading: the directory is made before the first source is tried,
    // and no other source could mend that.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Error downloading FFmpeg: ", 0), 0u) << lines[0];
    EXPECT_NE(details.find(blocked), std::string::npos) << details;
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace tarnwick::test
