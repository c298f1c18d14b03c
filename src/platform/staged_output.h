#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/owner_lock.h"

namespace tarnwick::platform {

// A file that is written under a temporary name beside its final place and takes that place in
// one step once it is complete: the final name holds either what it held before or the whole new
// file, whatever happens to the run (failure, cancellation, a signal, a full disk).
//
// The temporary file is hidden beside the final one and keeps its extension, so that a tool that
// picks its output format by the name picks the same one: "out.mp4" ->
// ".out.tarnwick-k3j9x2aa.mp4". It is marked as this process's own (OwnerLock) while it exists; a
// run that was killed leaves it unmarked, and the next StagedOutput in that folder removes it.
class StagedOutput {
public:
    // Creates the empty temporary file beside `final_path`; when `final_path` is a symbolic link,
    // beside the file it names, which is then the file replaced. Throws std::system_error naming
    // the path and the OS error.
    explicit StagedOutput(const std::filesystem::path& final_path);
    // Removes the temporary file unless it was committed.
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    const std::filesystem::path& path() const { return staged_; }
    const std::filesystem::path& final_path() const { return final_; }

    // Whether something was written into the temporary file (it starts empty).
    bool has_content() const;

    // Writes the temporary file through to the disk and moves it onto the final path, replacing a
    // file there in one step (rename on POSIX, MoveFileExW on Windows) and keeping the replaced
    // file's permission bits. Throws std::system_error naming the final path and the OS error;
    // then the final path is unchanged. A finished file is not thrown away for that: when the
    // replace fails (on Windows, another program holds the old file open), it is kept beside the
    // final path as kept_file_name() says, the error names where, and it counts as committed.
    // Only when that fails too is it removed at destruction.
    void commit();
    bool committed() const { return committed_; }

private:
    // Moves the finished file onto the final path; the OS error when that fails.
    std::error_code move_over_final();
    // Moves `from` to `to` unless something is there (std::errc::file_exists then).
    static std::error_code move_without_replacing(const std::filesystem::path& from,
                                                  const std::filesystem::path& to);

    std::filesystem::path final_;
    std::filesystem::path staged_;
    OwnerLock lock_;
    bool committed_ = false;
};

// The temporary name for a final file name with the given suffix ("k3j9x2aa"), and whether a
// name is one of those.
std::string staged_file_name(const std::string& final_name, const std::string& suffix);
bool is_staged_file_name(const std::string& name);

// The name under which a finished file is kept when it cannot replace `final_name`: "out.mp4" ->
// "out (new).mp4", then "out (new 2).mp4" for `attempt` 2 and so on.
std::string kept_file_name(const std::string& final_name, int attempt);

// Removes the temporary files in `folder` whose runs were killed (OwnerLock::is_abandoned).
void remove_abandoned_staged_files(const std::filesystem::path& folder) noexcept;

}  // namespace tarnwick::platform
