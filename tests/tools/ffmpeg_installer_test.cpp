#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <tuple>

#include "installer_fixture.h"
#include "platform/checksum.h"
#include "tools/ffmpeg_manager.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using platform::DigestKind;
using Lines = std::vector<std::string>;

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

bool has_line_starting(const Lines& lines, const std::string& start) {
    for (const auto& line : lines) {
        if (line.rfind(start, 0) == 0)
            return true;
    }
    return false;
}

// A typical build: the tools in a bin folder beneath a top folder, not marked executable.
std::vector<TestMember> build_members(const std::string& top = "ffmpeg-6.0-amd64-static") {
    return {TestMember::dir(top + "/"), TestMember::dir(top + "/bin/"),
            TestMember::file(top + "/bin/ffmpeg", ffmpeg_script(), 0644),
            TestMember::file(top + "/bin/ffprobe", ffprobe_script(), 0644)};
}

class DownloadFfmpegTest : public InstallerTest {
protected:
    fs::path ffmpeg_target() const { return linux_install_dir() / "ffmpeg"; }
    fs::path ffprobe_target() const { return linux_install_dir() / "ffprobe"; }
};

TEST_F(DownloadFfmpegTest, InstallsFromEachArchiveFormat) {
    for (const std::string format : {"zip", "tar.xz", "tar.gz"}) {
        SCOPED_TRACE(format);
        lines.clear();
        fs::remove_all(linux_install_dir());
        use_sources({{publish("build." + format, format, build_members()), ""}});

        ASSERT_TRUE(FFmpegManager::download_ffmpeg(sink()));
        EXPECT_EQ(lines_without_progress(),
                  (Lines{"Downloading FFmpeg for linux...", "Trying URL 1/1...",
                         "Download complete. Extracting...", "Extracted 4 files",
                         "✓ FFmpeg installed: " + ffmpeg_target().string(), "✓ FFprobe installed",
                         "✓ FFmpeg installation completed successfully!"}));
        EXPECT_EQ(read_file(ffmpeg_target()), ffmpeg_script());
        EXPECT_EQ(read_file(ffprobe_target()), ffprobe_script());
        EXPECT_EQ(mode_of(ffmpeg_target()), 0755u);
        EXPECT_EQ(mode_of(ffprobe_target()), 0755u);
        EXPECT_TRUE(leftovers().empty());  // the download folder is gone
    }
    // The locator finds the installed copy as its first candidate (PATH holds no ffmpeg).
    EXPECT_EQ(FFmpegManager::get_ffmpeg_path(), ffmpeg_target().string());
}

TEST_F(DownloadFfmpegTest, ReportsProgressOnlyWhenTheLengthIsAnnounced) {
    // An address with no known ending: nothing is extracted and no ffmpeg turns up.
    std::string body(10000, 'x');
    const std::string url = publish_text("build.bin", body);
    use_sources({{url, ""}, {server().url("nolength/" + publish_prefix + "build.bin"), ""}});

    EXPECT_FALSE(FFmpegManager::download_ffmpeg(sink()));
    EXPECT_EQ(lines, (Lines{"Downloading FFmpeg for linux...", "Trying URL 1/2...",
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
    TempFolder locales;
    // localedef unpacks the character map with gzip from the search path.
    shell("PATH=/usr/bin:/bin localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8").string() +
          "' >/dev/null 2>&1");
    if (!fs::exists(locales / "de_DE.UTF-8" / "LC_NUMERIC")) {
        GTEST_SKIP() << "localedef could not build de_DE.UTF-8 (package locales)";
    }
    ScopedEnv locale_path("LOCPATH", locales.path().string());
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    const std::string comma_probe = probe;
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
    settings.linux_sources = {{publish("build.zip", "zip", build_members()), ""}};
    settings.ca_bundle = server().untrusted_ca_bundle().string();
    use_settings(settings);

    EXPECT_FALSE(FFmpegManager::download_ffmpeg(sink()));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2].rfind("✗ Failed with URL 1: ", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find("certificate"), std::string::npos) << lines[2];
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
    EXPECT_EQ(lines_without_progress(),
              (Lines{"Downloading FFmpeg for linux...", "Trying URL 1/2...",
                     "Download complete. Extracting...", "Extracted 1 files",
                     "✗ Could not find ffmpeg in downloaded files", "Trying URL 2/2...",
                     "Download complete. Extracting...", "Extracted 4 files",
                     "✓ FFmpeg installed: " + ffmpeg_target().string(), "✓ FFprobe installed",
                     "✓ FFmpeg installation completed successfully!"}));
    EXPECT_EQ(read_file(ffprobe_target()), ffprobe_script("first"));
}

TEST_F(DownloadFfmpegTest, RefusesArchivesThatReachOutsideTheDownloadFolder) {
    const fs::path outside = temp / "outside";
    use_sources({
        {publish("absolute.zip", "zip",
                 {TestMember::file((outside / "ffmpeg").string(), ffmpeg_script(), 0755)}),
         ""},
        {publish("parent.tar.gz", "tar.gz",
                 {TestMember::file("../../../outside/ffmpeg", ffmpeg_script(), 0755)}),
         ""},
        {publish("link.tar.xz", "tar.xz",
                 {TestMember::symlink("bin", outside.string()),
                  TestMember::file("bin/ffmpeg", ffmpeg_script(), 0755)}),
         ""},
    });

    EXPECT_FALSE(FFmpegManager::download_ffmpeg(sink()));
    for (const std::string number : {"1", "2", "3"}) {
        EXPECT_TRUE(has_line_starting(lines, "✗ Failed with URL " + number + ": Refusing"))
            << number;
    }
    EXPECT_EQ(lines.back(), "✗ All download attempts failed");
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(ffmpeg_target()));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(DownloadFfmpegTest, OnWindowsOnlyAnExeIsTakenWhateverItsLetterCase) {
    use_os("Windows", {{"LOCALAPPDATA", (temp / "local").string()}});
    use_sources({{publish("win.zip", "zip",
                          {TestMember::file("ffmpeg", ffmpeg_script("no-ending"), 0755),
                           TestMember::file("build/bin/FFMPEG.EXE", ffmpeg_script(), 0755),
                           TestMember::file("build/bin/FFPROBE.EXE", ffprobe_script(), 0755)}),
                  ""}},
                "windows");

    ASSERT_TRUE(FFmpegManager::download_ffmpeg(sink()));
    const fs::path install_dir(FFmpegManager::get_install_dir());
    EXPECT_EQ(lines_without_progress()[0], "Downloading FFmpeg for windows...");
    EXPECT_TRUE(
        has_line_starting(lines, "✓ FFmpeg installed: " + (install_dir / "ffmpeg.exe").string()));
    EXPECT_EQ(read_file(install_dir / "ffmpeg.exe"), ffmpeg_script());
    EXPECT_EQ(read_file(install_dir / "ffprobe.exe"), ffprobe_script());
    EXPECT_FALSE(fs::exists(install_dir / "ffmpeg"));
}

TEST_F(DownloadFfmpegTest, ElsewhereFfmpegNeedsNoExecuteBitButFfmpegExeDoes) {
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
    const std::string failing_ffprobe = "#!/bin/sh\necho 'ffprobe: broken build' >&2\nexit 3\n";
    const std::string failing_ffmpeg = "#!/bin/sh\necho 'ffmpeg: cannot load' >&2\nexit 1\n";
    const std::string hanging_ffprobe = "#!/bin/sh\nexec /bin/sleep 30\n";

    // A failing ffprobe only warns.
    use_sources({{publish("bad_probe.zip", "zip",
                          {TestMember::file("bin/ffmpeg", ffmpeg_script(), 0755),
                           TestMember::file("bin/ffprobe", failing_ffprobe, 0755)}),
                  ""}});
    EXPECT_TRUE(FFmpegManager::download_ffmpeg(sink()));
    EXPECT_TRUE(
        has_line_starting(lines, "Warning: ffprobe found but not working: ffprobe: broken build"));

    // A failing ffmpeg fails the attempt with the start of its error output.
    lines.clear();
    use_sources(
        {{publish("bad_ffmpeg.zip", "zip", {TestMember::file("bin/ffmpeg", failing_ffmpeg, 0755)}),
          ""}});
    EXPECT_FALSE(FFmpegManager::download_ffmpeg(sink()));
    EXPECT_TRUE(has_line_starting(lines, "✗ ffmpeg verification failed: ffmpeg: cannot load"));

    // A hanging ffprobe fails the attempt once its 5 seconds are up.
    lines.clear();
    use_sources({{publish("hanging.zip", "zip",
                          {TestMember::file("bin/ffmpeg", ffmpeg_script(), 0755),
                           TestMember::file("bin/ffprobe", hanging_ffprobe, 0755)}),
                  ""}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(FFmpegManager::download_ffmpeg(sink()));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(4500));
    EXPECT_LT(elapsed, std::chrono::seconds(15));
    EXPECT_TRUE(has_line_starting(lines, "✗ Verification error: "));
    EXPECT_EQ(lines.back(), "✗ All download attempts failed");
}

TEST_F(DownloadFfmpegTest, SevenZipSourcesUseTheExternalProgram) {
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

TEST_F(DownloadFfmpegTest, PublishedChecksumsAreCheckedBeforeExtracting) {
    const std::string url = publish("build.tar.xz", "tar.xz", build_members());
    const fs::path archive = www() / (publish_prefix + "build.tar.xz");
    const std::string sha256 = platform::file_digest(archive, DigestKind::sha256).hex;
    const std::string md5 = platform::file_digest(archive, DigestKind::md5).hex;
    publish_text("checksums.sha256",
                 std::string(64, '0') + "  other.zip\n" + sha256 + "  build.tar.xz\n");
    publish_text("build.tar.xz.md5", md5 + "  build.tar.xz\n");
    publish_text("wrong.sha256", std::string(64, 'a') + "  build.tar.xz\n");

    // (checksum file, kind, succeeds, start of the error)
    const std::vector<std::tuple<std::string, DigestKind, bool, std::string>> cases = {
        {"checksums.sha256", DigestKind::sha256, true, ""},
        {"build.tar.xz.md5", DigestKind::md5, true, ""},
        {"wrong.sha256", DigestKind::sha256, false, "SHA-256 checksum mismatch for build.tar.xz"},
        {"build.tar.xz.md5", DigestKind::sha256, false, "no SHA-256 checksum for build.tar.xz"},
        {"missing.sha256", DigestKind::sha256, false, "cannot fetch the checksum file"},
    };
    for (const auto& [checksum_file, kind, succeeds, error] : cases) {
        SCOPED_TRACE(checksum_file);
        lines.clear();
        fs::remove_all(linux_install_dir());
        use_sources({{url, address_of(checksum_file), kind}});

        EXPECT_EQ(FFmpegManager::download_ffmpeg(sink()), succeeds);
        if (succeeds)
            continue;
        const Lines shown = lines_without_progress();
        ASSERT_EQ(shown.size(), 4u);
        EXPECT_EQ(shown[2].rfind("✗ Failed with URL 1: " + error, 0), 0u) << shown[2];
        EXPECT_FALSE(fs::exists(ffmpeg_target()));
    }
}

TEST_F(DownloadFfmpegTest, AnInstallDirectoryThatCannotBeMadeEndsTheCall) {
    write_file(home() / ".local", "a file where a folder belongs", 0644);
    use_sources({{publish("build.zip", "zip", build_members()), ""}});

    testing::internal::CaptureStderr();
    EXPECT_FALSE(FFmpegManager::download_ffmpeg(sink()));
    const std::string details = testing::internal::GetCapturedStderr();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Error downloading FFmpeg: ", 0), 0u) << lines[0];
    EXPECT_NE(details.find(".local"), std::string::npos) << details;
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace tarnwick::test
