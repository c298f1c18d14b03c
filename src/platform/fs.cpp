#include "platform/fs.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/utf8_path.h"

namespace tarnwick::platform {

namespace fs = std::filesystem;

TempDir::~TempDir() {
    remove();
}

TempDir::TempDir(TempDir&& other) noexcept
    : path_(std::move(other.path_)), lock_(std::move(other.lock_)) {
    other.path_.clear();
}

void TempDir::remove() {
    if (path_.empty())
        return;
    // Windows cannot remove a folder this program holds open.
    lock_.release();
    remove_all_quietly(path_);
    path_.clear();
}

fs::path TempDir::release() {
    lock_.release();
    fs::path kept = std::move(path_);
    path_.clear();
    return kept;
}

namespace {

// Whether `dir` holds this program's owner file: a regular file, not a link, with its text.
bool has_owner_file(const fs::path& dir) {
    const fs::path mark = dir / path_from_utf8(kTempDirOwnerFile);
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(mark, ec)))
        return false;
    std::ifstream in(mark, std::ios::binary);
    const std::string expected = kTempDirOwnerText;
    std::string text(expected.size() + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text == expected;
}

}  // namespace

void mark_temp_dir(const fs::path& dir) {
    const fs::path mark = dir / path_from_utf8(kTempDirOwnerFile);
    errno = 0;
    std::ofstream out(mark, std::ios::binary);
    out << kTempDirOwnerText;
    out.close();
    if (!out) {
        const int error = errno != 0 ? errno : EIO;
        throw std::system_error(error, std::generic_category(),
                                "cannot write " + path_to_utf8(mark));
    }
}

void remove_abandoned_temp_dirs(const fs::path& folder, const std::string& prefix) noexcept {
    try {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            if (path_to_utf8(it->path().filename()).rfind(prefix, 0) != 0)
                continue;
            std::error_code status_ec;
            if (it->is_symlink(status_ec) || !it->is_directory(status_ec))
                continue;
            if (!has_owner_file(it->path()))
                continue;
            if (OwnerLock::is_abandoned(it->path(), kLeftoverQuietTime))
                remove_all_quietly(it->path());
        }
    } catch (...) {
        // Sweeping is best effort: a leftover that stays is removed another time.
    }
}

fs::path final_link_target(const fs::path& path) {
    fs::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(current, ec)) || ec)
            return current;
        const fs::path target = fs::read_symlink(current, ec);
        if (ec)
            return current;
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return current;
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        const bool same = fs::equivalent(a, b, ec);
        if (!ec)
            return same;
    }
    ec.clear();
    const fs::path a_form = fs::weakly_canonical(fs::absolute(a, ec), ec);
    if (ec)
        return a == b;
    const fs::path b_form = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return !ec && a_form == b_form;
}

void remove_all_quietly(const fs::path& path) noexcept {
    try {
        std::error_code ec;
        auto status = fs::symlink_status(path, ec);
        if (ec || !fs::exists(status))
            return;
        if (fs::is_directory(status)) {
            // Entries that were made read-only or unsearchable would stop the removal part-way.
            fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
            for (auto it = fs::recursive_directory_iterator(path, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                std::error_code entry_ec;
                if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec)) {
                    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add,
                                    entry_ec);
                }
            }
        }
        fs::remove_all(path, ec);
        if (ec) {
            // A read-only file blocks its removal on Windows; make files writable and try again.
            for (auto it = fs::recursive_directory_iterator(path, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                std::error_code entry_ec;
                // Changing a link's mode would change the file it points to.
                if (it->is_symlink(entry_ec))
                    continue;
                fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add,
                                entry_ec);
            }
            std::error_code retry_ec;
            fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, retry_ec);
            fs::remove_all(path, retry_ec);
        }
    } catch (...) {
        // Removal is best effort.
    }
}

}  // namespace tarnwick::platform
