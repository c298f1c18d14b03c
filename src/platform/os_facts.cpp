#include "platform/os_facts.h"

#include <algorithm>
#include <cctype>

namespace tarnwick::platform {

namespace {

// The facts that replace the host's while a ScopedOsFacts lives.
std::optional<OsFacts>& overriding_facts() {
    static std::optional<OsFacts> facts;
    return facts;
}

}  // namespace

bool OsFacts::running_on_windows() const {
    return lower_os_name() == "windows";
}

std::string OsFacts::lower_os_name() const {
    std::string lower = os_name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

OsFacts current_os_facts() {
    if (const auto& facts = overriding_facts())
        return *facts;
    return host_os_facts();
}

ScopedOsFacts::ScopedOsFacts(OsFacts facts) : previous_(overriding_facts()) {
    if (!facts.getenv)
        facts.getenv = [](const std::string&) { return std::optional<std::string>(); };
    overriding_facts() = std::move(facts);
}

ScopedOsFacts::~ScopedOsFacts() {
    overriding_facts() = std::move(previous_);
}

}  // namespace tarnwick::platform
