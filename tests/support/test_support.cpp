#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tarnwick::test {

namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // Make everything removable first: tests create read-only and non-executable entries.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str()))
        previous_ = old;
    if (value) {
        setenv(name_.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (previous_) {
        setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

void write_file(const fs::path& path, const std::string& contents, unsigned mode) {
    fs::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << contents;
        if (!out)
            throw std::runtime_error("cannot write " + path.string());
    }
    if (chmod(path.c_str(), mode) != 0) {
        throw std::system_error(errno, std::generic_category(), "chmod " + path.string());
    }
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int shell(const std::string& command_line) {
    int status = std::system(command_line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

std::string which(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return fs::absolute(candidate).string();
    }
    return "/usr/bin/" + name;
}

}  // namespace

std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

unsigned file_mode(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::vector<std::string> sorted_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string capture(const std::string& command_line) {
    std::string result;
    if (FILE* pipe = popen(command_line.c_str(), "r")) {
        std::array<char, 4096> buffer;
        std::size_t n;
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            result.append(buffer.data(), n);
        pclose(pipe);
    }
    return result;
}

std::string real_ffmpeg() {
    static const std::string path = which("ffmpeg");
    return path;
}

std::string real_ffprobe() {
    static const std::string path = which("ffprobe");
    return path;
}

void make_media(const fs::path& path, const std::string& ffmpeg_args) {
    std::string command = shell_quoted(real_ffmpeg()) + " -nostdin -y -loglevel error " +
                          ffmpeg_args + " " + shell_quoted(path.string());
    ASSERT_EQ(shell(command), 0) << command;
}

double probe_duration(const fs::path& path, const std::string& stream) {
    std::string command = shell_quoted(real_ffprobe()) + " -v error ";
    command += stream.empty() ? "-show_entries format=duration"
                              : "-select_streams " + stream + " -show_entries stream=duration";
    command += " -of default=noprint_wrappers=1:nokey=1 " + shell_quoted(path.string());
    std::string text = capture(command);
    try {
        return std::stod(text);
    } catch (const std::exception&) {
        return -1.0;
    }
}

}  // namespace tarnwick::test
