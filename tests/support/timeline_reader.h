#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace tarnwick::test {

// Reads a timeline file back with read_timeline.py, a reader that shares no code with the
// writers: the JSON object it prints (its rate, length and clips; see the script). The EDL reader
// needs the timecode's frames per second. Fails the current test and returns null when the
// reader refuses the file.
nlohmann::json read_timeline(const std::string& format, const std::filesystem::path& file,
                             int nominal_fps = 0);

// What xmllint says about a file that is not well-formed XML; empty when it is.
std::string xml_problems(const std::filesystem::path& file);

}  // namespace tarnwick::test
