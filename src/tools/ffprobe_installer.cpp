// Making ffprobe available beside a working ffmpeg: accept a working one in the install
// directory, or on Windows take ffprobe.exe out of a release build.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/archive.h"
#include "platform/fs.h"
#include "platform/os_facts.h"
#include "platform/process.h"
#include "platform/utf8_path.h"
#include "tools/download_settings.h"
#include "tools/ffmpeg_manager.h"
#include "tools/verified_download.h"
#include "tools/version_probe.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds probe_timeout{2000};

// Members under a "bin/" folder whose name ends in "ffprobe.exe" (letter case counts).
bool is_selected_member(const std::string& name) {
    return name.ends_with("ffprobe.exe") && name.find("bin/") != std::string::npos;
}

// A new, empty file with a unique name ending in ".zip" in the temporary folder.
fs::path create_temporary_zip() {
    const fs::path folder = fs::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 random(seed());
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    for (int tries = 0; tries < 100; ++tries) {
        std::string name = "tmp";
        for (int i = 0; i < 8; ++i)
            name += letters[random() % (sizeof letters - 1)];
        const fs::path path = folder / platform::path_from_utf8(name + ".zip");
        std::FILE* file = platform::open_file(path, "wbx");
        if (file != nullptr) {
            std::fclose(file);
            return path;
        }
        if (errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), platform::path_to_utf8(path));
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists),
                            "no unique temporary file name in " + platform::path_to_utf8(folder));
}

// The shallowest folder on the member's path beneath `root` that does not exist yet: what the
// extraction creates and the clean-up may remove. Nothing when every folder is already there,
// so a folder that existed before (the install directory's own "bin", say) is never removed.
std::optional<fs::path> first_new_folder(const fs::path& root, const std::string& member) {
    fs::path folder = root;
    const fs::path relative = platform::path_from_utf8(member).parent_path();
    for (const auto& part : relative) {
        if (part.empty() || part == "." || part == "..")
            return std::nullopt;
        folder /= part;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(folder, ec)))
            return folder;
    }
    return std::nullopt;
}

bool probe_works(const fs::path& target, bool windows) {
    try {
        if (!windows && !platform::is_executable(target))
            platform::set_mode(target, 0755);
        const platform::RunOutcome outcome =
            run_version_probe(platform::path_to_utf8(target), probe_timeout);
        return !outcome.start_error && !outcome.timed_out && outcome.exit_status == 0;
    } catch (const std::exception&) {
        return false;
    }
}

bool download_ffprobe(const fs::path& install_dir, const fs::path& target, const LogCallback& log) {
    try {
        const fs::path archive = create_temporary_zip();
        const DownloadSettings settings = current_download_settings();
        const platform::DownloadResult download = download_verified(
            settings.ffprobe_source, archive,
            [&log](long long count, long long block_size, long long total_size) {
                if (total_size <= 0)
                    return;
                log("Downloading ffprobe: " +
                    std::to_string(count * block_size * 100 / total_size) + "%");
            },
            settings);
        if (!download.ok)
            throw std::runtime_error(download.error);

        std::string error;
        const std::vector<std::string> members = platform::list_zip_members(archive, &error);
        if (!error.empty())
            throw std::runtime_error(error);
        for (const std::string& name : members) {
            if (!is_selected_member(name))
                continue;
            const std::optional<fs::path> created = first_new_folder(install_dir, name);
            if (!platform::extract_zip_member(archive, name, install_dir, &error))
                throw std::runtime_error(error);
            const fs::path extracted = install_dir / platform::path_from_utf8(name);
            std::error_code ec;
            if (!fs::exists(extracted, ec))
                continue;

            fs::rename(extracted, target);
            log("✓ ffprobe installed to: " + platform::path_to_utf8(target));
            fs::remove(archive, ec);
            if (!ec && created)
                platform::remove_all_quietly(*created);
            return true;
        }
        platform::remove_all_quietly(archive);
        log("✗ Could not find ffprobe.exe in the downloaded archive.");
        return false;
    } catch (const std::exception& error) {
        log(std::string("Error downloading ffprobe: ") + error.what());
        return false;
    }
}

}  // namespace

bool FFmpegManager::ensure_ffprobe(LogCallback log_callback) {
    const LogCallback log = log_callback ? std::move(log_callback) : LogCallback(log_to_stdout);
    if (!get_ffmpeg_path()) {
        log("ffmpeg not found - cannot install ffprobe without ffmpeg");
        return false;
    }
    const fs::path install_dir = platform::path_from_utf8(get_install_dir());
    const bool windows = platform::current_os_facts().running_on_windows();
    const fs::path target = install_dir / (windows ? "ffprobe.exe" : "ffprobe");

    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec)) && probe_works(target, windows)) {
        log("✓ ffprobe found: " + platform::path_to_utf8(target));
        return true;
    }
    log("ffprobe not found or not working");
    if (!windows) {
        log("For non-Windows platforms, please install ffmpeg package which includes ffprobe");
        return false;
    }
    return download_ffprobe(install_dir, target, log);
}

}  // namespace tarnwick
