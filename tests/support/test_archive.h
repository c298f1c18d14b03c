#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::test {

// One member of an archive built by make_test_archive. Names are stored exactly as given.
struct TestMember {
    enum class Kind { file, dir, symlink, hardlink };
    std::string name;
    std::string data;  // file contents
    unsigned mode = 0644;
    Kind kind = Kind::file;
    std::string target;  // link target

    static TestMember file(std::string name, std::string data, unsigned mode = 0644);
    static TestMember dir(std::string name);
    static TestMember symlink(std::string name, std::string target);
    static TestMember hardlink(std::string name, std::string target);
};

// Builds an archive with Python's zipfile/tarfile. format: "zip", "tar.xz", "tar.gz" or "tar".
void make_test_archive(const std::filesystem::path& output, const std::string& format,
                       const std::vector<TestMember>& members);

// The contents of a program standing in for an FFmpeg tool: answers "-version" with
// "{tool} version {version} ..." on standard output and exits with 0. On POSIX a shell script that
// refuses other arguments; on Windows a fake_tool copy (fake_tool.h) that answers every call so.
std::string fake_tool_program(const std::string& tool, const std::string& version = "6.0-test");

}  // namespace tarnwick::test
