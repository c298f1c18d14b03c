#include "platform/fs.h"

#include <system_error>

namespace tarnwick::platform {

namespace fs = std::filesystem;

TempDir::~TempDir() {
    remove();
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

void TempDir::remove() {
    if (path_.empty())
        return;
    remove_all_quietly(path_);
    path_.clear();
}

fs::path TempDir::release() {
    fs::path kept = std::move(path_);
    path_.clear();
    return kept;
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
