// No Windows build of ffmpeg runs here: every engine test program puts fake ffmpeg.exe and
// ffprobe.exe, which pass the version probes, first on its search path, so that tests that need
// only some working ffmpeg to build an engine can run. Tests that need the real tools skip.
#include <gtest/gtest.h>

#include <memory>

#include "engine/engine_test_support.h"
#include "platform/os_facts.h"
#include "support/fake_tool.h"
#include "support/test_support.h"

namespace tarnwick::test {

namespace {

class FakeToolsOnThePath : public testing::Environment {
public:
    void SetUp() override {
        folder_ = std::make_unique<TempFolder>("tarnwick_engine_tools_");
        write_fake_tool(folder_->path() / "ffmpeg.exe", fake_ffmpeg());
        write_fake_tool(folder_->path() / "ffprobe.exe", fake_ffprobe());
        path_ = std::make_unique<ScopedEnv>("PATH", search_path_with(folder_->path()));
    }
    void TearDown() override {
        path_.reset();
        folder_.reset();
    }

    static std::string folder() { return folder_ ? utf8(folder_->path()) : std::string(); }

private:
    static inline std::unique_ptr<TempFolder> folder_;
    std::unique_ptr<ScopedEnv> path_;
};

[[maybe_unused]] testing::Environment* const registered =
    testing::AddGlobalTestEnvironment(new FakeToolsOnThePath);

}  // namespace

std::string search_path_of_the_tools() {
    return FakeToolsOnThePath::folder();
}

}  // namespace tarnwick::test
