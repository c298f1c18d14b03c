/*
 * Keeps an output under a temporary name beside its destination until commit moves it into place.
 * The constructor resolves the target, sweeps leftovers from the folder and creates the temporary
 * file together with its lock. When commit cannot replace the target, it tries to keep the
 * finished file under a "(new)" name and throws in either case. The destructor removes the
 * temporary file unless committed_ is set. The sweep knows leftovers by their names, so
 * staged_file_name and is_staged_file_name must agree on marker, suffix length and alphabet.
 */
#include "platform/staged_output.h"

#include <random>
#include <system_error>

#include "platform/fs.h"
#include "platform/long_path.h"
#include "platform/utf8_path.h"

namespace tarnwick::platform {

namespace fs = std::filesystem;

namespace {

const std::string kMarker = ".tarnwick-";
constexpr std::size_t kSuffixLength = 8;
// Long names are shortened in the temporary name (at a character boundary), so that it stays
// within the file systems' limit of 255 bytes.
constexpr std::size_t kLongestStem = 160;

std::string random_suffix() {
    // is_suffix_character must accept exactly these characters, or the sweep would no longer
    // recognise the names made here.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, sizeof letters - 2);
    std::string suffix;
    for (std::size_t i = 0; i < kSuffixLength; ++i)
        suffix += letters[pick(generator)];
    return suffix;
}

bool is_suffix_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The extension as the tools read it: from the last '.' of the name on.
std::size_t extension_start(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name.size() : dot;
}

}  // namespace

// Keeps the extension last, so that tools choosing a format by it see the same one: "clip.mp4"
// with suffix "abcd1234" becomes ".clip.tarnwick-abcd1234.mp4".
std::string staged_file_name(const std::string& final_name, const std::string& suffix) {
    const std::size_t dot = extension_start(final_name);
    std::string stem = final_name.substr(0, dot);
    if (stem.size() > kLongestStem) {
        std::size_t cut = kLongestStem;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to that
        // character's first byte. A three-byte character starting at byte 159 moves the cut from
        // 160 to 159 and is left out whole.
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
            --cut;
        stem.resize(cut);
    }
    return "." + stem + kMarker + suffix + final_name.substr(dot);
}

bool is_staged_file_name(const std::string& name) {
    if (name.empty() || name.front() != '.')
        return false;
    const std::size_t marker = name.rfind(kMarker);
    if (marker == std::string::npos || marker == 0)
        return false;
    // The checks below need a full suffix of allowed characters, then either the end of the name
    // or a single extension. ".clip.tarnwick-abcd1234.mp4" passes, while the same name ending in
    // ".tar.gz" does not.
    const std::size_t suffix = marker + kMarker.size();
    if (name.size() < suffix + kSuffixLength)
        return false;
    for (std::size_t i = suffix; i < suffix + kSuffixLength; ++i) {
        if (!is_suffix_character(name[i]))
            return false;
    }
    const std::size_t rest = suffix + kSuffixLength;
    return rest == name.size() ||
           (name[rest] == '.' && name.find('.', rest + 1) == std::string::npos);
}

// Attempt 1 turns "clip.mp4" into "clip (new).mp4" and attempt 2 into "clip (new 2).mp4"; ".mp4"
// becomes ".mp4 (new)".
std::string kept_file_name(const std::string& final_name, int attempt) {
    std::size_t dot = extension_start(final_name);
    if (dot == 0)
        dot = final_name.size();  // ".mp4" is a name, not an extension
    const std::string mark = attempt <= 1 ? " (new)" : " (new " + std::to_string(attempt) + ")";
    return final_name.substr(0, dot) + mark + final_name.substr(dot);
}

void remove_abandoned_staged_files(const fs::path& folder) noexcept {
    try {
        std::error_code ec;
        for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
             !ec && it != fs::directory_iterator(); it.increment(ec)) {
            if (!is_staged_file_name(path_to_utf8(it->path().filename())))
                continue;
            // A matching name is not enough, since another run may still be writing that file.
            if (OwnerLock::is_abandoned(it->path(), kLeftoverQuietTime)) {
                // A separate error code, because the loop stops on ec and one failed removal
                // should not end the sweep.
                std::error_code remove_ec;
                fs::remove(it->path(), remove_ec);
            }
        }
    } catch (...) {
        // Sweeping is best effort: a leftover that stays is removed another time.
    }
}

StagedOutput::StagedOutput(const fs::path& final_path) : final_(final_link_target(final_path)) {
    const std::string name = path_to_utf8(final_.filename());
    // The temporary name is longer than the final one: where that takes it past what the plain
    // form of a path reaches (Windows), both are used in their extended form, which this program
    // and the tools open alike.
    const fs::path longest = final_.parent_path() / path_from_utf8(staged_file_name(
                                                        name, std::string(kSuffixLength, 'a')));
    // Every suffix has the same length, so the trial name with eight 'a' characters is as long as
    // any real one and the answer holds for all attempts below.
    if (long_path(longest) != longest)
        final_ = extended_path(final_);
    const fs::path folder = final_.parent_path();
    remove_abandoned_staged_files(folder);

    for (int attempt = 0; attempt < 100; ++attempt) {
        staged_ = folder / path_from_utf8(staged_file_name(name, random_suffix()));
        // An empty result leads to a new random name; on success the lock moves into the member
        // and is held while the output is being written.
        if (std::optional<OwnerLock> created = OwnerLock::create_file(staged_)) {
            lock_ = std::move(*created);
            return;
        }
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists),
                            "cannot create a temporary file beside " + path_to_utf8(final_));
}

void StagedOutput::commit() {
    const std::error_code error = move_over_final();
    if (!error) {
        committed_ = true;
        return;
    }
    const std::string final_text = path_to_utf8(final_);
    const std::string name = path_to_utf8(final_.filename());
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const fs::path kept = final_.parent_path() / path_from_utf8(kept_file_name(name, attempt));
        // Moving without replacing protects a file kept by an earlier failure; a taken name leads
        // to the next number.
        const std::error_code moved = move_without_replacing(staged_, kept);
        if (moved == std::errc::file_exists)
            continue;
        if (moved)
            break;
        // Set before the throw, so the destructor does not try to remove a file that now lives
        // under its kept name. The exception still carries the error of the first move.
        committed_ = true;
        lock_.release();
        throw std::system_error(error, "cannot replace " + final_text +
                                           " (the finished file is kept as " + path_to_utf8(kept) +
                                           ")");
    }
    // committed_ is still false here, so the destructor removes the temporary file.
    throw std::system_error(error, "cannot replace " + final_text);
}

// A file whose size cannot be read counts as having no content.
bool StagedOutput::has_content() const {
    std::error_code ec;
    const auto size = fs::file_size(staged_, ec);
    return !ec && size > 0;
}

StagedOutput::~StagedOutput() {
    // The lock goes first, so that this object no longer holds the file when it is removed.
    lock_.release();
    if (!committed_) {
        std::error_code ec;
        fs::remove(staged_, ec);
    }
}

}  // namespace tarnwick::platform
