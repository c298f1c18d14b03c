#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tarnwick::platform {

// The facts about the operating system that the tool locator and the installers decide by.
// Production code reads them through current_os_facts(); tests replace them with
// ScopedOsFacts so that the Windows, macOS and other-family branches run on any machine.
struct OsFacts {
    // The OS's own name as the OS reports it: "Windows", "Darwin", "Linux", "FreeBSD", ...
    std::string os_name;
    // The user's home directory ("~").
    std::string home_dir;
    // The directory that holds the running executable.
    std::string app_dir;
    // Environment variables; nothing when unset.
    std::function<std::optional<std::string>(const std::string&)> getenv;

    bool running_on_windows() const;
    std::string lower_os_name() const;
};

// The facts of the machine this program runs on.
OsFacts host_os_facts();

// The facts in force: the host's, or those of the innermost ScopedOsFacts.
OsFacts current_os_facts();

// Replaces the facts in force for its lifetime (tests only; not thread-safe against readers).
class ScopedOsFacts {
public:
    explicit ScopedOsFacts(OsFacts facts);
    ~ScopedOsFacts();
    ScopedOsFacts(const ScopedOsFacts&) = delete;
    ScopedOsFacts& operator=(const ScopedOsFacts&) = delete;

private:
    std::optional<OsFacts> previous_;
};

// Reads an environment variable of this process.
std::optional<std::string> get_env(const std::string& name);

// The full path of the running executable (for restarting and for app_dir).
std::string executable_path();

}  // namespace tarnwick::platform
