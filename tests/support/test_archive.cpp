#include "support/test_archive.h"

#include <cstdio>
#include <stdexcept>

#include "support/fake_tool.h"
#include "support/test_host.h"
#include "support/test_support.h"

namespace tarnwick::test {

namespace fs = std::filesystem;

namespace {

std::string base64(const std::string& data) {
    static const char* const digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        unsigned value = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size())
            value |= static_cast<unsigned char>(data[i + 1]) << 8;
        if (i + 2 < data.size())
            value |= static_cast<unsigned char>(data[i + 2]);
        out += digits[(value >> 18) & 63];
        out += digits[(value >> 12) & 63];
        out += i + 1 < data.size() ? digits[(value >> 6) & 63] : '=';
        out += i + 2 < data.size() ? digits[value & 63] : '=';
    }
    return out;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

const char* kind_name(TestMember::Kind kind) {
    switch (kind) {
        case TestMember::Kind::dir:
            return "dir";
        case TestMember::Kind::symlink:
            return "symlink";
        case TestMember::Kind::hardlink:
            return "hardlink";
        case TestMember::Kind::file:
            break;
    }
    return "file";
}

}  // namespace

TestMember TestMember::file(std::string name, std::string data, unsigned mode) {
    return {std::move(name), std::move(data), mode, Kind::file, {}};
}
TestMember TestMember::dir(std::string name) {
    return {std::move(name), {}, 0755, Kind::dir, {}};
}
TestMember TestMember::symlink(std::string name, std::string target) {
    return {std::move(name), {}, 0777, Kind::symlink, std::move(target)};
}
TestMember TestMember::hardlink(std::string name, std::string target) {
    return {std::move(name), {}, 0644, Kind::hardlink, std::move(target)};
}

void make_test_archive(const fs::path& output, const std::string& format,
                       const std::vector<TestMember>& members) {
    std::string json = "{\"format\": " + json_string(format) +
                       ", \"output\": " + json_string(host_path(output)) + ", \"members\": [";
    for (std::size_t i = 0; i < members.size(); ++i) {
        const TestMember& m = members[i];
        if (i > 0)
            json += ", ";
        json += "{\"name\": " + json_string(m.name) + ", \"type\": \"" + kind_name(m.kind) +
                "\", \"data\": \"" + base64(m.data) + "\"" +
                ", \"mode\": " + std::to_string(m.mode) + ", \"target\": " + json_string(m.target) +
                "}";
    }
    json += "]}";
    fs::path description = output;
    description += ".json";
    write_file(description, json, 0644);
    try {
        build_archive(description);
    } catch (...) {
        fs::remove(description);
        throw;
    }
    fs::remove(description);
}

std::string fake_tool_program(const std::string& tool, const std::string& version) {
    const std::string banner = tool + " version " + version + " Copyright (c) the test";
    if (on_windows)
        return fake_tool_contents(tool_writing(banner + "\n"));
    return "#!/bin/sh\n"
           "if [ \"$1\" = \"-version\" ]; then\n"
           "  echo \"" +
           banner +
           "\"\n"
           "  exit 0\n"
           "fi\n"
           "echo \"" +
           tool +
           ": unexpected arguments: $*\" >&2\n"
           "exit 1\n";
}

}  // namespace tarnwick::test
