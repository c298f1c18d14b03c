#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/os_facts.h"
#include "support/fake_tool.h"
#include "support/https_test_server.h"
#include "support/test_archive.h"
#include "support/test_support.h"
#include "tools/download_settings.h"
#include "tools/log_sink.h"

namespace tarnwick::test {

// A sandbox for the installers: one HTTPS server per suite serving a folder that each test
// publishes its archives into, and per test a home, an application directory, an empty
// search-path folder, a temporary folder of its own (TMPDIR) and a log sink that keeps lines.
class InstallerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        suite_folder_ = std::make_unique<TempFolder>("tarnwick_installer_suite_");
        std::filesystem::create_directories(www());
        server_ = std::make_unique<HttpsTestServer>(www(), suite_folder_->path());
    }
    static void TearDownTestSuite() {
        server_.reset();
        suite_folder_.reset();
    }

    static std::filesystem::path www() { return suite_folder_->path() / "www"; }
    static HttpsTestServer& server() { return *server_; }

    std::filesystem::path home() const { return temp / "home"; }
    std::filesystem::path app() const { return temp / "app"; }
    std::filesystem::path path_dir() const { return temp / "path"; }
    std::filesystem::path tmp_dir() const { return temp / "tmp"; }
    std::filesystem::path linux_install_dir() const {
        return home() / ".local" / "share" / "tarnwick" / "ffmpeg";
    }

    void SetUp() override {
        for (const auto& dir : {home(), app(), path_dir(), tmp_dir()}) {
            std::filesystem::create_directories(dir);
        }
        path_env = std::make_unique<ScopedEnv>("PATH", utf8(path_dir()));
        tmpdir_env = std::make_unique<ScopedEnv>(temp_dir_variable, utf8(tmp_dir()));
        use_os("Linux");
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        publish_prefix = std::string(info->name()) + "/";
    }

    void use_os(const std::string& os_name, std::map<std::string, std::string> env = {}) {
        facts.reset();
        facts = std::make_unique<platform::ScopedOsFacts>(
            facts_for(os_name, home(), app(), std::move(env)));
    }

    // Builds an archive into the served folder and returns its address.
    std::string publish(const std::string& name, const std::string& format,
                        const std::vector<TestMember>& members) {
        const std::filesystem::path file = www() / (publish_prefix + name);
        std::filesystem::create_directories(file.parent_path());
        make_test_archive(file, format, members);
        return server().url(publish_prefix + name);
    }
    // Publishes a file with the given contents and returns its address.
    std::string publish_text(const std::string& name, const std::string& contents) {
        const std::filesystem::path file = www() / (publish_prefix + name);
        write_file(file, contents, 0644);
        return server().url(publish_prefix + name);
    }
    std::string address_of(const std::string& name) const {
        return server().url(publish_prefix + name);
    }

    // Makes these sources (or the ffprobe source) the settings in force, trusting the server.
    void use_sources(std::vector<DownloadSource> sources, std::string family = "linux") {
        DownloadSettings settings;
        (family == "windows" ? settings.windows_sources
         : family == "macos" ? settings.macos_sources
                             : settings.linux_sources) = std::move(sources);
        use_settings(std::move(settings));
    }
    void use_ffprobe_source(DownloadSource source) {
        DownloadSettings settings;
        settings.ffprobe_source = std::move(source);
        use_settings(std::move(settings));
    }
    void use_settings(DownloadSettings settings) {
        if (settings.ca_bundle.empty())
            settings.ca_bundle = server().ca_bundle().string();
        download_settings.reset();
        download_settings = std::make_unique<ScopedDownloadSettings>(std::move(settings));
    }

    LogCallback sink() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
    // The lines without the download progress.
    std::vector<std::string> lines_without_progress() const {
        std::vector<std::string> kept;
        for (const auto& line : lines) {
            if (line.rfind("Downloading: ", 0) != 0 &&
                line.rfind("Downloading ffprobe: ", 0) != 0) {
                kept.push_back(line);
            }
        }
        return kept;
    }
    // Entries left in this test's temporary folder.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(tmp_dir())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    TempFolder temp{"tarnwick_installer_"};
    std::unique_ptr<ScopedEnv> path_env;
    std::unique_ptr<ScopedEnv> tmpdir_env;
    std::unique_ptr<platform::ScopedOsFacts> facts;
    std::unique_ptr<ScopedDownloadSettings> download_settings;
    std::string publish_prefix;
    std::vector<std::string> lines;

private:
    static inline std::unique_ptr<TempFolder> suite_folder_;
    static inline std::unique_ptr<HttpsTestServer> server_;
};

// A fake build's tools, which answer "-version" (see fake_tool_program).
inline std::string ffmpeg_script(const std::string& version = "6.0-test") {
    return fake_tool_program("ffmpeg", version);
}
inline std::string ffprobe_script(const std::string& version = "6.0-test") {
    return fake_tool_program("ffprobe", version);
}

// The archive formats this build reads: the Windows build has no xz.
inline std::vector<std::string> archive_formats() {
    if (on_windows)
        return {"zip", "tar.gz"};
    return {"zip", "tar.xz", "tar.gz"};
}

}  // namespace tarnwick::test
