#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/os_facts.h"
#include "support/fake_tool.h"
#include "support/test_support.h"

namespace tarnwick::test {

// A sandbox for the tool locator: a temp folder with a home, an application directory and an
// empty search-path folder that PATH points at, so that only what a test puts there is found.
class LocatorTest : public testing::Test {
protected:
    std::filesystem::path home() const { return temp / "home"; }
    std::filesystem::path app() const { return temp / "app"; }
    std::filesystem::path path_dir() const { return temp / "path"; }
    std::filesystem::path run_log() const { return temp / "runs.log"; }

    void SetUp() override {
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(app());
        std::filesystem::create_directories(path_dir());
        path_env = std::make_unique<ScopedEnv>("PATH", path_dir().string());
    }

    // Runs the rest of the test as if on the OS of that name.
    void use_os(const std::string& os_name, std::map<std::string, std::string> env = {}) {
        facts.reset();
        facts = std::make_unique<platform::ScopedOsFacts>(
            facts_for(os_name, home(), app(), std::move(env)));
    }

    // The per-user install directory of the Linux and other families under this home.
    std::filesystem::path linux_install_dir() const {
        return home() / ".local" / "share" / "tarnwick" / "ffmpeg";
    }

    TempFolder temp;
    std::unique_ptr<ScopedEnv> path_env;
    std::unique_ptr<platform::ScopedOsFacts> facts;
};

}  // namespace tarnwick::test
