#include "platform/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "platform/utf8_path.h"

namespace tarnwick::platform {

namespace fs = std::filesystem;

namespace {

struct ReadCloser {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReadCloser>;
using Writer = std::unique_ptr<struct archive, WriteCloser>;

std::string archive_error(struct archive* a, const std::string& fallback) {
    const char* text = archive_error_string(a);
    return text != nullptr && text[0] != '\0' ? std::string(text) : fallback;
}

std::string entry_name(struct archive_entry* entry) {
    const char* utf8 = archive_entry_pathname_utf8(entry);
    if (utf8 != nullptr)
        return utf8;
    const char* native = archive_entry_pathname(entry);
    return native != nullptr ? native : "";
}

std::string with_slashes(std::string name) {
    for (char& c : name) {
        if (c == '\\')
            c = '/';
    }
    return name;
}

std::vector<std::string> split_components(const std::string& name) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : name) {
        if (c == '/' || c == '\\') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

bool starts_absolute(const std::string& name) {
    if (!name.empty() && (name[0] == '/' || name[0] == '\\'))
        return true;
    // A drive letter ("C:...") is absolute or drive-relative on Windows: never beneath dest.
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// The member name as a path relative to the destination, or an error when it could land
// anywhere else. Backslashes count as separators, so a name built for Windows is judged the
// same way on every system.
std::optional<fs::path> safe_relative_path(const std::string& name, std::string* why) {
    if (name.empty()) {
        *why = "Refusing an archive member without a name";
        return std::nullopt;
    }
    if (starts_absolute(name)) {
        *why = "Refusing archive member with an absolute path: " + name;
        return std::nullopt;
    }
    fs::path relative;
    for (const std::string& part : split_components(name)) {
        if (part == "..") {
            *why = "Refusing archive member that climbs out through '..': " + name;
            return std::nullopt;
        }
        if (part.empty() || part == ".")
            continue;
        try {
            relative /= path_from_utf8(part);
        } catch (const std::invalid_argument& error) {
            *why = "Refusing archive member whose name is " + std::string(error.what());
            return std::nullopt;
        }
    }
    return relative;
}

// A symbolic link stays beneath the destination when its target is relative and any ".."
// components come first and climb no higher than the folder holding the link. Later ".."
// components are refused too: after a link to a folder they would be resolved from wherever
// that link points, not from where they appear to be.
bool link_stays_inside(const fs::path& link_relative, const std::string& target) {
    if (target.empty() || starts_absolute(target))
        return false;
    std::size_t depth = 0;
    for (const auto& part : link_relative.parent_path()) {
        if (!part.empty() && part != ".")
            ++depth;
    }
    bool leading = true;
    for (const std::string& part : split_components(target)) {
        if (part == "..") {
            if (!leading || depth == 0)
                return false;
            --depth;
        } else if (!part.empty() && part != ".") {
            leading = false;
        }
    }
    return true;
}

struct OpenResult {
    Reader reader;
    std::string error;
};

OpenResult open_archive(const fs::path& path, ArchiveFormat format) {
    OpenResult result;
    result.reader.reset(archive_read_new());
    struct archive* a = result.reader.get();
    if (a == nullptr) {
        result.error = "cannot create an archive reader";
        return result;
    }
    // A filter that libarchive was built without would fall back to running an external
    // program of that name (ARCHIVE_WARN): refused, this program runs only the tools it knows.
    int filter = ARCHIVE_OK;
    switch (format) {
        case ArchiveFormat::zip:
            // The seekable reader goes by the central directory, like every zip tool.
            archive_read_support_format_zip_seekable(a);
            break;
        case ArchiveFormat::tar_xz:
            archive_read_support_format_tar(a);
            filter = archive_read_support_filter_xz(a);
            break;
        case ArchiveFormat::tar_gz:
            archive_read_support_format_tar(a);
            filter = archive_read_support_filter_gzip(a);
            break;
    }
    if (filter != ARCHIVE_OK) {
        result.error = path_to_utf8(path) + ": this build cannot read " +
                       (format == ArchiveFormat::tar_xz ? "xz" : "gzip") + "-compressed archives";
        result.reader.reset();
        return result;
    }
#ifdef _WIN32
    const int status = archive_read_open_filename_w(a, path.c_str(), 64 * 1024);
#else
    const int status = archive_read_open_filename(a, path.c_str(), 64 * 1024);
#endif
    if (status != ARCHIVE_OK) {
        result.error = path_to_utf8(path) + ": " + archive_error(a, "cannot open the archive");
        result.reader.reset();
    }
    return result;
}

Writer open_disk_writer() {
    Writer writer(archive_write_disk_new());
    if (writer) {
        // Member names are checked before they are joined to the destination, which makes them
        // absolute; libarchive then refuses ".." and writing through symbolic links on its own.
        archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME |
                                                         ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                         ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    }
    return writer;
}

void set_entry_path(struct archive_entry* entry, const fs::path& full) {
#ifdef _WIN32
    archive_entry_copy_pathname_w(entry, full.c_str());
#else
    archive_entry_copy_pathname(entry, full.c_str());
#endif
}

void set_entry_hardlink(struct archive_entry* entry, const fs::path& full) {
#ifdef _WIN32
    archive_entry_copy_hardlink_w(entry, full.c_str());
#else
    archive_entry_copy_hardlink(entry, full.c_str());
#endif
}

// The destination with every symbolic link in it resolved, so that the link check of the disk
// writer is not tripped by the folders above it (/tmp is a link on some systems).
std::optional<fs::path> resolve_destination(const fs::path& dest, std::string* error) {
    std::error_code ec;
    fs::path resolved = fs::canonical(dest, ec);
    if (ec) {
        *error = path_to_utf8(dest) + ": " + ec.message();
        return std::nullopt;
    }
    return resolved;
}

// Checks one member and writes it beneath dest. Returns false with *error set on refusal or
// failure.
bool write_member(struct archive* reader, struct archive* writer, struct archive_entry* entry,
                  const fs::path& dest, bool backslash_separators, std::string* error) {
    const std::string name =
        backslash_separators ? with_slashes(entry_name(entry)) : entry_name(entry);
    std::optional<fs::path> relative = safe_relative_path(name, error);
    if (!relative)
        return false;
    if (relative->empty())
        return true;  // "./" and the like: the destination itself

    const auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    if (hardlink != nullptr) {
        std::optional<fs::path> link_relative = safe_relative_path(hardlink, error);
        if (!link_relative)
            return false;
        set_entry_hardlink(entry, dest / *link_relative);
    } else if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink(entry);
        const std::string target_text = target != nullptr ? target : "";
        if (!link_stays_inside(*relative, target_text)) {
            *error = "Refusing archive member whose link points outside the destination: " + name +
                     " -> " + target_text;
            return false;
        }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
        *error = "Refusing archive member that is neither a file, a folder nor a link: " + name;
        return false;
    }
    set_entry_path(entry, dest / *relative);

    int status = archive_write_header(writer, entry);
    if (status < ARCHIVE_WARN) {
        *error = name + ": " + archive_error(writer, "cannot be written");
        return false;
    }
    if (archive_entry_size(entry) > 0 && type == AE_IFREG && hardlink == nullptr) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        while ((status = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK) {
            if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_OK) {
                *error = name + ": " + archive_error(writer, "cannot be written");
                return false;
            }
        }
        if (status != ARCHIVE_EOF) {
            *error = name + ": " + archive_error(reader, "cannot be read");
            return false;
        }
    }
    if (archive_write_finish_entry(writer) < ARCHIVE_WARN) {
        *error = name + ": " + archive_error(writer, "cannot be written");
        return false;
    }
    return true;
}

}  // namespace

ExtractResult extract_archive(const fs::path& archive, ArchiveFormat format, const fs::path& dest) {
    ExtractResult result;
    std::optional<fs::path> root = resolve_destination(dest, &result.error);
    if (!root)
        return result;
    OpenResult opened = open_archive(archive, format);
    if (!opened.reader) {
        result.error = opened.error;
        return result;
    }
    Writer writer = open_disk_writer();
    if (!writer) {
        result.error = "cannot create an archive writer";
        return result;
    }
    struct archive* reader = opened.reader.get();
    struct archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK ||
           status == ARCHIVE_WARN) {
        ++result.member_count;
        if (!write_member(reader, writer.get(), entry, *root, format == ArchiveFormat::zip,
                          &result.error)) {
            return result;
        }
    }
    if (status != ARCHIVE_EOF) {
        result.error = path_to_utf8(archive) + ": " + archive_error(reader, "cannot be read");
        return result;
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        result.error = archive_error(writer.get(), "cannot finish writing the extracted files");
        return result;
    }
    result.ok = true;
    return result;
}

std::vector<std::string> list_zip_members(const fs::path& archive, std::string* error) {
    std::vector<std::string> names;
    OpenResult opened = open_archive(archive, ArchiveFormat::zip);
    if (!opened.reader) {
        if (error != nullptr)
            *error = opened.error;
        return names;
    }
    struct archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(opened.reader.get(), &entry)) == ARCHIVE_OK ||
           status == ARCHIVE_WARN) {
        names.push_back(with_slashes(entry_name(entry)));
    }
    if (status != ARCHIVE_EOF && error != nullptr) {
        *error =
            path_to_utf8(archive) + ": " + archive_error(opened.reader.get(), "cannot be read");
    }
    return names;
}

bool extract_zip_member(const fs::path& archive, const std::string& name, const fs::path& dest,
                        std::string* error) {
    std::string ignored;
    std::string& why = error != nullptr ? *error : ignored;
    std::optional<fs::path> root = resolve_destination(dest, &why);
    if (!root)
        return false;
    OpenResult opened = open_archive(archive, ArchiveFormat::zip);
    if (!opened.reader) {
        why = opened.error;
        return false;
    }
    Writer writer = open_disk_writer();
    if (!writer) {
        why = "cannot create an archive writer";
        return false;
    }
    const std::string wanted = with_slashes(name);
    struct archive* reader = opened.reader.get();
    struct archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK ||
           status == ARCHIVE_WARN) {
        if (with_slashes(entry_name(entry)) != wanted)
            continue;
        if (!write_member(reader, writer.get(), entry, *root, true, &why))
            return false;
        if (archive_write_close(writer.get()) != ARCHIVE_OK) {
            why = archive_error(writer.get(), "cannot finish writing the extracted file");
            return false;
        }
        return true;
    }
    why = status == ARCHIVE_EOF
              ? path_to_utf8(archive) + ": no member named " + name
              : path_to_utf8(archive) + ": " + archive_error(reader, "cannot be read");
    return false;
}

}  // namespace tarnwick::platform
