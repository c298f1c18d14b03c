// Finding a working ffmpeg: the system family, the install directory, the bare-name probe on
// the search path and the candidate paths of each family.
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "platform/fs.h"
#include "platform/os_facts.h"
#include "platform/process.h"
#include "platform/utf8_path.h"
#include "tools/ffmpeg_manager.h"
#include "tools/path_text.h"
#include "tools/version_probe.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view ffmpeg_banner = "ffmpeg version";

bool is_working_ffmpeg(const platform::RunOutcome& outcome) {
    return !outcome.start_error && !outcome.timed_out && outcome.exit_status == 0 &&
           outcome.out.find(ffmpeg_banner) != std::string::npos;
}

std::string env_or_empty(const platform::OsFacts& facts, const std::string& name) {
    if (!facts.getenv)
        return {};
    return facts.getenv(name).value_or(std::string{});
}

[[noreturn]] void throw_start_error(const platform::StartError& error) {
    if (error.code != 0) {
        throw std::system_error(error.code, std::system_category(), error.message);
    }
    throw std::runtime_error(error.message);
}

// Creates the folder and its missing parents; a folder that already exists is fine, anything
// else in its place is an error.
void create_folder(const std::string& path) {
    const fs::path folder = platform::path_from_utf8(path);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        throw fs::filesystem_error("cannot create the install directory", folder, ec);
    if (!fs::is_directory(folder, ec)) {
        throw fs::filesystem_error("cannot create the install directory", folder,
                                   std::make_error_code(std::errc::not_a_directory));
    }
}

}  // namespace

std::string FFmpegManager::_get_system_info() {
    std::string name = platform::current_os_facts().lower_os_name();
    if (name == "darwin")
        return "macos";
    return name;  // "windows", "linux", or the OS's own name
}

std::string FFmpegManager::get_install_dir() {
    const platform::OsFacts facts = platform::current_os_facts();
    const bool windows_paths = facts.running_on_windows();

    std::string beside_program = join_path_text({facts.app_dir, "ffmpeg"}, windows_paths);
    std::error_code ec;
    if (fs::exists(platform::path_from_utf8(beside_program), ec))
        return beside_program;

    const std::string os_name = facts.lower_os_name();
    std::string folder;
    if (os_name == "windows") {
        // An empty LOCALAPPDATA would put the folder relative to the working directory.
        std::string base = env_or_empty(facts, "LOCALAPPDATA");
        if (base.empty())
            base = join_path_text({facts.home_dir, "AppData", "Local"}, true);
        folder = join_path_text({base, "Tarnwick", "ffmpeg"}, true);
    } else if (os_name == "darwin") {
        folder = join_path_text(
            {facts.home_dir, "Library", "Application Support", "Tarnwick", "ffmpeg"}, false);
    } else {
        folder = join_path_text({facts.home_dir, ".local", "share", "tarnwick", "ffmpeg"}, false);
    }
    create_folder(folder);
    return folder;
}

std::optional<std::string> FFmpegManager::_find_ffmpeg_in_path() {
    for (const char* name : {"ffmpeg", "ffmpeg.exe"}) {
        platform::RunOutcome outcome = run_version_probe(name);
        if (outcome.start_error) {
            auto kind = outcome.start_error->kind;
            if (kind == platform::StartErrorKind::not_found ||
                kind == platform::StartErrorKind::permission_denied) {
                continue;
            }
            throw_start_error(*outcome.start_error);
        }
        if (is_working_ffmpeg(outcome))
            return std::string(name);
    }
    return std::nullopt;
}

std::vector<std::string> FFmpegManager::_get_common_install_paths() {
    const std::string family = _get_system_info();
    const std::string install = get_install_dir();
    const platform::OsFacts facts = platform::current_os_facts();
    const std::string& app = facts.app_dir;
    const std::string& home = facts.home_dir;

    if (family == "windows") {
        auto join = [](std::initializer_list<std::string_view> parts) {
            return join_path_text(parts, true);
        };
        return {
            join({install, "ffmpeg.exe"}),
            join({install, "bin", "ffmpeg.exe"}),
            join({app, "ffmpeg", "bin", "ffmpeg.exe"}),
            join({app, "ffmpeg", "ffmpeg.exe"}),
            join({app, "ffmpeg.exe"}),
            "C:\\ffmpeg\\bin\\ffmpeg.exe",
            "C:\\Program Files\\ffmpeg\\bin\\ffmpeg.exe",
            "C:\\Program Files (x86)\\ffmpeg\\bin\\ffmpeg.exe",
            join({env_or_empty(facts, "USERPROFILE"), "ffmpeg", "bin", "ffmpeg.exe"}),
            join({env_or_empty(facts, "LOCALAPPDATA"), "ffmpeg", "bin", "ffmpeg.exe"}),
        };
    }

    auto join = [](std::initializer_list<std::string_view> parts) {
        return join_path_text(parts, false);
    };
    if (family == "macos") {
        return {
            join({install, "ffmpeg"}),     join({app, "ffmpeg", "ffmpeg"}), join({app, "ffmpeg"}),
            "/usr/local/bin/ffmpeg",       "/opt/homebrew/bin/ffmpeg",      "/usr/bin/ffmpeg",
            join({home, "bin", "ffmpeg"}),
        };
    }
    return {
        join({install, "ffmpeg"}),
        join({app, "ffmpeg", "ffmpeg"}),
        join({app, "ffmpeg"}),
        "/usr/bin/ffmpeg",
        "/usr/local/bin/ffmpeg",
        "/bin/ffmpeg",
        "/snap/bin/ffmpeg",
        join({home, ".local", "bin", "ffmpeg"}),
        join({home, "bin", "ffmpeg"}),
    };
}

std::optional<std::string> FFmpegManager::get_ffmpeg_path() {
    if (auto name = _find_ffmpeg_in_path())
        return name;

    const bool windows = platform::current_os_facts().running_on_windows();
    for (const std::string& candidate : _get_common_install_paths()) {
        std::error_code ec;
        try {
            const fs::path path = platform::path_from_utf8(candidate);
            if (!fs::is_regular_file(path, ec))
                continue;
            if (!windows && !platform::is_executable(path))
                continue;
            if (is_working_ffmpeg(run_version_probe(candidate))) {
                return candidate;
            }
        } catch (...) {
            // A candidate that fails in any way is passed over.
        }
    }
    return std::nullopt;
}

bool FFmpegManager::check_ffmpeg() {
    return get_ffmpeg_path().has_value();
}

}  // namespace tarnwick
