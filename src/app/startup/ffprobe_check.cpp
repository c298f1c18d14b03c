/*
 * Finds an ffprobe that runs, starting from where ffmpeg was located. locate_ffprobe gathers
 * candidates beside ffmpeg and on the search path, and find_working_ffprobe starts them in order
 * through probe_ffprobe until one exits with status 0. Only when none does is the install
 * directory asked for and its copy tried, after which one of the two verdicts is chosen. No state
 * is kept between calls: the verdict carries both the status and the path it is about.
 */
#include "app/startup/ffprobe_check.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/utf8_path.h"
#include "tools/version_probe.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// The file system is asked first, so two spellings or links that lead to one file count as equal.
// When that gives no match, which includes paths that do not exist, the normalised text decides:
// "/opt/x/../ffprobe" equals "/opt/ffprobe" even if neither is there.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec) && !ec) {
        return true;
    }
    return a.lexically_normal() == b.lexically_normal();
}

// Both separators count on every platform. A name with neither, such as "ffmpeg", has to be
// resolved through the search path before its directory is known.
bool has_directory_part(const std::string& path) {
    return path.find('/') != std::string::npos || path.find('\\') != std::string::npos;
}

// The directory part of a path as the locator writes it (either separator).
std::string directory_part(const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) {
        return {};
    }
    // "/usr/bin/ffmpeg" is cut at 8 and gives "/usr/bin". A cut at 0 keeps the root itself: for
    // "/ffmpeg" an empty string would turn the candidate into a relative path.
    return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

const char* ffprobe_name(bool running_on_windows) {
    return running_on_windows ? "ffprobe.exe" : "ffprobe";
}

}  // namespace

std::vector<fs::path> ffprobe_candidates(const std::string& ffmpeg_path, bool running_on_windows) {
    std::vector<fs::path> found;
    // Keeps the order of insertion and drops a candidate already listed under another spelling, so
    // that one program is not started, and possibly waited for, twice.
    auto add = [&found](const fs::path& candidate) {
        const bool known = std::any_of(found.begin(), found.end(),
                                       [&](const fs::path& p) { return same_file(p, candidate); });
        if (!known) {
            found.push_back(candidate);
        }
    };
    const char* name = ffprobe_name(running_on_windows);
    if (has_directory_part(ffmpeg_path)) {
        add(platform::path_from_utf8(directory_part(ffmpeg_path)) / name);
    } else if (auto resolved = platform::find_program_in_path(ffmpeg_path)) {
        add(platform::path_from_utf8(directory_part(*resolved)) / name);
    }
    // Added last, so an ffprobe lying beside ffmpeg is tried before one from elsewhere on the
    // search path.
    if (auto on_path = platform::find_program_in_path(name)) {
        add(platform::path_from_utf8(*on_path));
    }
    return found;
}

FfprobeStatus probe_ffprobe(const fs::path& candidate, bool running_on_windows,
                            std::chrono::milliseconds timeout) {
    // The mode change is inside the try block as well: if it throws, the candidate is reported as
    // not_verified and the search can go on to the next one.
    try {
        if (!running_on_windows && !platform::is_executable(candidate)) {
            platform::set_mode(candidate, 0755);
        }
        const platform::RunOutcome outcome =
            run_version_probe(platform::path_to_utf8(candidate), timeout);
        // The exit status says something about the program only if it started and ended by itself,
        // so these two cases are sorted out before it is read.
        if (outcome.start_error || outcome.timed_out) {
            return FfprobeStatus::not_verified;
        }
        return outcome.exit_status == 0 ? FfprobeStatus::working : FfprobeStatus::not_working;
    } catch (const std::exception&) {
        return FfprobeStatus::not_verified;
    }
}

FfprobeVerdict find_working_ffprobe(const std::vector<fs::path>& candidates,
                                    bool running_on_windows, std::chrono::milliseconds timeout) {
    // Starts as missing with an empty path, which is what the caller gets when no candidate
    // exists.
    FfprobeVerdict first_existing;
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        // With the error_code overload, a path that cannot be examined is skipped like an absent
        // one instead of throwing.
        if (!fs::exists(candidate, ec)) {
            continue;
        }
        const FfprobeStatus status = probe_ffprobe(candidate, running_on_windows, timeout);
        if (status == FfprobeStatus::working) {
            return {status, candidate};
        }
        // probe_ffprobe does not return missing, so this holds only for the first candidate that
        // fails. If the first times out and the second exits with 1, the result is not_verified
        // with the first path.
        if (first_existing.status == FfprobeStatus::missing) {
            first_existing = {status, candidate};
        }
    }
    return first_existing;
}

FfprobeVerdict locate_ffprobe(const std::string& ffmpeg_path,
                              const std::function<std::string()>& install_dir,
                              bool running_on_windows, std::chrono::milliseconds timeout) {
    const std::vector<fs::path> near = ffprobe_candidates(ffmpeg_path, running_on_windows);
    FfprobeVerdict verdict = find_working_ffprobe(near, running_on_windows, timeout);
    if (verdict.status == FfprobeStatus::working || !install_dir) {
        return verdict;
    }
    fs::path installed;
    try {
        const std::string dir = install_dir();
        if (dir.empty()) {
            return verdict;
        }
        installed = platform::path_from_utf8(dir) / ffprobe_name(running_on_windows);
    } catch (const std::exception&) {
        // No install directory: nothing was installed there either.
        return verdict;
    }
    // If the installed file is among the candidates above, their verdict already covers it, and
    // another probe could cost a second time-out.
    for (const fs::path& candidate : near) {
        if (same_file(candidate, installed)) {
            return verdict;
        }
    }
    const FfprobeVerdict from_install =
        find_working_ffprobe({installed}, running_on_windows, timeout);
    // The install directory's verdict counts if it works or if nothing was found earlier.
    // Otherwise the earlier failure stays: an ffprobe beside ffmpeg that exits with 1 is still
    // reported as not_working when the install directory has none.
    if (from_install.status == FfprobeStatus::working || verdict.status == FfprobeStatus::missing) {
        return from_install;
    }
    return verdict;
}

}  // namespace tarnwick
