// Downloading a build of FFmpeg, taking ffmpeg and ffprobe out of it, installing both into the
// install directory and checking that the installed ffmpeg runs.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/archive.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/utf8_path.h"
#include "tools/download_settings.h"
#include "tools/ffmpeg_manager.h"
#include "tools/verified_download.h"
#include "tools/version_probe.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// The limit for the first try of a version probe; probe_error quotes it beside the longer limit of
// the second try.
constexpr std::chrono::seconds verification_timeout{5};
// The external 7z gets far longer than a probe, but is not waited for without end.
constexpr std::chrono::minutes seven_zip_timeout{10};

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 0x7F would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// At most `count` characters of UTF-8 text, never cutting a character in two.
std::string first_characters(const std::string& text, std::size_t count) {
    // Each round steps over one leading byte and then its continuation bytes (10xxxxxx). For the
    // bytes C3 A9 61 and a count of 1, i moves to 1, then past A9 to 2, so the two-byte character
    // stays whole.
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return text.substr(0, i);
}

// With a decimal point whatever the locale: the window's toolkit sets the C locale from the
// environment, where printf would write "0,5".
std::string one_decimal(double value) {
    char buffer[64];
    // to_chars writes no terminating null, so the string is built from the range up to end. A
    // value too long for the buffer gives an empty string.
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return error == std::errc() ? std::string(buffer, end) : std::string();
}

// The first file that matches, walking from the top down: a folder's own entries in the order
// the file system lists them, then its subfolders one after another in that order. Folders that
// cannot be read are passed over.
std::optional<fs::path> find_file(const fs::path& folder,
                                  const std::function<bool(const fs::directory_entry&)>& matches) {
    // Subfolders are set aside until this folder's own files have been looked at, which is what
    // makes a shallow match win over a deeper one on the same branch.
    std::vector<fs::path> subfolders;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code status_ec;
        // is_directory follows links, so the second test is needed to keep linked folders out;
        // without it, a link to a parent folder could make the recursion run in circles. A link to
        // a regular file can still match below.
        if (it->is_directory(status_ec) && !it->is_symlink(status_ec)) {
            subfolders.push_back(it->path());
        } else if (it->is_regular_file(status_ec) && matches(*it)) {
            return it->path();
        }
    }
    for (const fs::path& subfolder : subfolders) {
        if (auto found = find_file(subfolder, matches))
            return found;
    }
    return std::nullopt;
}

// Counts the files (everything but folders) beneath the folder, less the folder's owner file
// (platform::TempDir): what an extraction left there. Throws when the walk fails.
std::size_t count_files(const fs::path& folder) {
    const fs::path owner_file = folder / platform::path_from_utf8(platform::kTempDirOwnerFile);
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // A link to a folder counts as one file, because is_directory alone would report the
        // link's target. The recursive iterator does not enter such links by default.
        if ((!entry.is_directory() || entry.is_symlink()) && entry.path() != owner_file)
            ++count;
    }
    return count;
}

// The message gives the reason for a failure and stays empty on success.
struct Verification {
    bool verified = false;
    std::string message;
};

// One call of download_ffmpeg: the family, the folders, the sink and the attempts.
class Installation {
public:
    // The callback is kept by reference, so the caller's object must outlive this one. The family
    // is moved into its member first, which is why windows_ is worked out from family_ and not
    // from the parameter.
    Installation(std::string family, fs::path install_dir, fs::path download_dir,
                 const LogCallback& log, DownloadSettings settings)
        : family_(std::move(family)),
          windows_(family_ == "windows"),
          install_dir_(std::move(install_dir)),
          download_dir_(std::move(download_dir)),
          log_(log),
          settings_(std::move(settings)),
          ffmpeg_target_(install_dir_ / (windows_ ? "ffmpeg.exe" : "ffmpeg")),
          ffprobe_target_(install_dir_ / (windows_ ? "ffprobe.exe" : "ffprobe")) {}

    // Tries one source and turns any std::exception into a logged line and false, so that one bad
    // source does not stop the caller from trying the next. The index counts from 0, the number in
    // the messages from 1.
    bool attempt(std::size_t index, std::size_t count, const DownloadSource& source) {
        const std::string number = std::to_string(index + 1);
        log_("Trying URL " + number + "/" + std::to_string(count) + "...");
        try {
            return run_attempt(index, source);
        } catch (const std::exception& error) {
            log_("✗ Failed with URL " + number + ": " + error.what());
            return false;
        }
    }

    void show_progress(long long count, long long block_size, long long total_size) const {
        // A total of zero or less gives no percentage to show, and zero would divide by zero
        // below.
        if (total_size <= 0)
            return;
        const long long received = count * block_size;
        // Integer division rounds down: 50 blocks of 8192 bytes out of 1048576 are 409600 bytes,
        // shown as "39% (0.4MB / 1.0MB)".
        const long long percent = received * 100 / total_size;
        log_("Downloading: " + std::to_string(percent) + "% (" +
             one_decimal(static_cast<double>(received) / 1048576.0) + "MB / " +
             one_decimal(static_cast<double>(total_size) / 1048576.0) + "MB)");
    }

    // Judges the installed files by running them. Any trouble with ffmpeg fails the verification.
    // A missing ffprobe, or one that exits with an error, only logs a warning, but one that cannot
    // start or runs out of time fails it as well.
    Verification verify_installation() const {
        std::error_code ec;
        if (!fs::exists(ffmpeg_target_, ec))
            return {false, "ffmpeg not found after installation"};
        const bool has_ffprobe = fs::exists(ffprobe_target_, ec);
        if (!has_ffprobe)
            log_("Warning: ffprobe not found. Searching more thoroughly...");
        try {
            const platform::RunOutcome ffmpeg = probe(ffmpeg_target_);
            // Asked before the exit status, which says something about the tool only when the
            // probe started and finished.
            if (auto failure = probe_error(ffmpeg, ffmpeg_target_))
                return {false, *failure};
            if (ffmpeg.exit_status != 0) {
                // The tool's error output can be long, so only its first 200 characters go into
                // the message.
                return {false, "ffmpeg verification failed: " + first_characters(ffmpeg.err, 200)};
            }
            if (has_ffprobe) {
                const platform::RunOutcome ffprobe = probe(ffprobe_target_);
                if (auto failure = probe_error(ffprobe, ffprobe_target_))
                    return {false, *failure};
                if (ffprobe.exit_status != 0) {
                    log_("Warning: ffprobe found but not working: " +
                         first_characters(ffprobe.err, 200));
                }
            }
        } catch (const std::exception& error) {
            return {false, std::string("Verification error: ") + error.what()};
        }
        return {true, {}};
    }

private:
    static platform::RunOutcome probe(const fs::path& tool) {
        return run_version_probe(
            platform::path_to_utf8(tool),
            std::chrono::duration_cast<std::chrono::milliseconds>(verification_timeout));
    }

    // A probe that could not start or did not finish in time fails the verification.
    static std::optional<std::string> probe_error(const platform::RunOutcome& outcome,
                                                  const fs::path& tool) {
        if (outcome.start_error)
            return "Verification error: " + outcome.start_error->message;
        if (outcome.timed_out) {
            return "Verification error: '" + platform::path_to_utf8(tool) +
                   " -version' timed out after " + std::to_string(verification_timeout.count()) +
                   " seconds, and again after " +
                   std::to_string(
                       std::chrono::duration_cast<std::chrono::seconds>(kSlowVersionProbeTime)
                           .count()) +
                   " seconds when tried once more";
        }
        return std::nullopt;
    }

    // Takes one source from download to verified installation. An expected dead end is logged here
    // and returns false; a failed download or extraction throws, and attempt() logs that.
    bool run_attempt(std::size_t index, const DownloadSource& source) {
        // The index gives each source its own file name within the folder that all attempts share.
        const fs::path file =
            download_dir_ / platform::path_from_utf8("download_" + std::to_string(index));
        const platform::DownloadResult download = download_verified(
            source, file,
            [this](long long count, long long block_size, long long total) {
                show_progress(count, block_size, total);
            },
            settings_);
        if (!download.ok)
            throw std::runtime_error(download.error);
        log_("Download complete. Extracting...");

        std::size_t count = 0;
        const std::string& url = source.url;
        // The format is read from the address because the local file, such as "download_0", has no
        // extension. The comparison is case-sensitive.
        if (url.ends_with(".zip")) {
            count = extract(file, platform::ArchiveFormat::zip);
        } else if (url.ends_with(".tar.xz")) {
            count = extract(file, platform::ArchiveFormat::tar_xz);
        } else if (url.ends_with(".tar.gz")) {
            count = extract(file, platform::ArchiveFormat::tar_gz);
        } else if (url.ends_with(".7z")) {
            log_("7z format detected, trying to extract...");
            std::optional<std::size_t> extracted = extract_with_7z(file);
            // Extraction of this format depends on an external program, so a failure here is an
            // ordinary reason to move on and not an exception.
            if (!extracted) {
                log_("Could not extract 7z file. Trying next URL...");
                return false;
            }
            count = *extracted;
        }
        log_("Extracted " + std::to_string(count) + " files");

        // Archives may nest the program in folders of their own, so the whole download folder is
        // searched and not one fixed path.
        const auto ffmpeg = find_file(download_dir_, [this](const fs::directory_entry& entry) {
            return is_ffmpeg(entry.path());
        });
        if (!ffmpeg) {
            log_("✗ Could not find ffmpeg in downloaded files");
            return false;
        }
        install(*ffmpeg, ffmpeg_target_);
        log_("✓ FFmpeg installed: " + platform::path_to_utf8(ffmpeg_target_));

        // Either name is accepted on every system and execute permission is not asked for. Finding
        // none does not end the attempt, since ffmpeg alone can pass verification.
        const auto ffprobe = find_file(download_dir_, [](const fs::directory_entry& entry) {
            const std::string name = lower(platform::path_to_utf8(entry.path().filename()));
            return name == "ffprobe" || name == "ffprobe.exe";
        });
        if (ffprobe) {
            install(*ffprobe, ffprobe_target_);
            log_("✓ FFprobe installed");
        } else {
            log_("Looking for ffprobe in subdirectories...");
        }

        // The copies in the install directory are run, not the extracted ones, so a build that
        // does not work on this machine is noticed here and the next source gets its turn.
        const Verification verification = verify_installation();
        if (!verification.verified) {
            log_("✗ " + verification.message);
            return false;
        }
        return true;
    }

    std::size_t extract(const fs::path& file, platform::ArchiveFormat format) const {
        const platform::ExtractResult result =
            platform::extract_archive(file, format, download_dir_);
        if (!result.ok)
            throw std::runtime_error(result.error);
        // Once its members are out the archive is no longer needed. After a failed extraction the
        // throw above skips this line.
        platform::remove_all_quietly(file);
        return result.member_count;
    }

    // Runs "7z x {file} -o{download dir}"; the file count afterwards, or nothing on failure.
    std::optional<std::size_t> extract_with_7z(const fs::path& file) const {
        try {
            // The arguments are passed as a list, and 7z expects the folder directly after -o with
            // no blank between them.
            const platform::RunOutcome outcome = platform::run_to_completion(
                {"7z", "x", platform::path_to_utf8(file),
                 "-o" + platform::path_to_utf8(download_dir_)},
                std::chrono::duration_cast<std::chrono::milliseconds>(seven_zip_timeout));
            // A 7z that cannot be started, takes too long or reports an error all count the same:
            // the caller only needs to know that nothing usable came out.
            if (outcome.start_error || outcome.timed_out || outcome.exit_status != 0) {
                return std::nullopt;
            }
            return count_files(download_dir_);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // Windows builds name it ffmpeg.exe; elsewhere a file named exactly "ffmpeg" is taken even
    // without execute permission (the installed copy gets it), "ffmpeg.exe" only when it has it.
    bool is_ffmpeg(const fs::path& path) const {
        // Lower-casing lets a file such as "FFMPEG.EXE" match too.
        const std::string name = lower(platform::path_to_utf8(path.filename()));
        if (name != "ffmpeg" && name != "ffmpeg.exe")
            return false;
        if (windows_)
            return name.ends_with(".exe");
        // At this point the name is one of the two, so the permission test decides only about
        // "ffmpeg.exe".
        return name == "ffmpeg" || platform::is_executable(path);
    }

    void install(const fs::path& from, const fs::path& to) const {
        platform::copy_file_with_metadata(from, to);
        // The source file may lack execute permission, which is_ffmpeg accepts, so the mode is set
        // on the copy; without it the verification could not start the program.
        if (!windows_)
            platform::set_mode(to, 0755);
    }

    // Members are initialised in this order: windows_ reads family_, and the two target paths read
    // install_dir_ and windows_, so those must stay declared ahead of them.
    std::string family_;
    bool windows_;
    fs::path install_dir_;
    fs::path download_dir_;
    const LogCallback& log_;
    DownloadSettings settings_;
    fs::path ffmpeg_target_;
    fs::path ffprobe_target_;
};

// The result refers into `settings`, so it is valid only while that object lives unchanged. A
// family that is neither "windows" nor "macos" gets the Linux list.
const std::vector<DownloadSource>& sources_for(const std::string& family,
                                               const DownloadSettings& settings) {
    if (family == "windows")
        return settings.windows_sources;
    if (family == "macos")
        return settings.macos_sources;
    return settings.linux_sources;
}

void write_error_details(const std::exception& error) {
    std::cerr << "Error downloading FFmpeg: " << error.what();
    // std::filesystem errors derive from system_error, so they get the extra detail too, for
    // example " (generic error 13)".
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        std::cerr << " (" << system->code().category().name() << " error " << system->code().value()
                  << ")";
    }
    std::cerr << std::endl;
}

}  // namespace

// Prepares the folders and settings, then tries the family's sources in order until one is
// installed and verified. Failures derived from std::exception are logged and returned as false,
// not thrown.
bool FFmpegManager::download_ffmpeg(LogCallback log_callback) {
    // This local object is the one Installation refers to, so it has to be declared before it and
    // outlive it.
    const LogCallback log = log_callback ? std::move(log_callback) : LogCallback(log_to_stdout);
    try {
        const std::string family = _get_system_info();
        const fs::path install_dir = platform::path_from_utf8(get_install_dir());
        fs::create_directories(install_dir);
        log("Downloading FFmpeg for " + family + "...");

        DownloadSettings settings = current_download_settings();
        // A copy, not a reference: the settings are moved into the Installation below, which would
        // leave a reference from sources_for pointing at emptied lists.
        const std::vector<DownloadSource> sources = sources_for(family, settings);
        platform::TempDir download_dir("ffmpeg_download_");
        Installation installation(family, install_dir, download_dir.path(), log,
                                  std::move(settings));
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (installation.attempt(i, sources.size(), sources[i])) {
                download_dir.remove();
                log("✓ FFmpeg installation completed successfully!");
                return true;
            }
        }
        download_dir.remove();
        log("✗ All download attempts failed");
        return false;
    } catch (const std::exception& error) {
        // attempt() deals with the errors of a single source, so what arrives here comes from the
        // steps around it, such as creating the install directory.
        log(std::string("Error downloading FFmpeg: ") + error.what());
        write_error_details(error);
        return false;
    }
}

}  // namespace tarnwick
