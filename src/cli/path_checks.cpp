#include "cli/path_checks.h"

#include <chrono>
#include <fstream>
#include <system_error>

#include "platform/fs.h"
#include "platform/long_path.h"
#include "platform/utf8_path.h"

namespace tarnwick::cli {

namespace fs = std::filesystem;

namespace {

bool names_same_file(const std::string& a, const std::string& b) {
    return platform::same_file(platform::path_from_utf8(a), platform::path_from_utf8(b));
}

}  // namespace

std::optional<std::string> check_input(const std::string& input_path) {
    const fs::path input = platform::long_path(platform::path_from_utf8(input_path));
    std::error_code ec;
    if (!fs::exists(input, ec))
        return "Input file not found: " + input_path;
    if (fs::is_directory(input, ec))
        return "Input is a directory: " + input_path;
    std::ifstream probe(input, std::ios::binary);
    if (!probe)
        return "Input file cannot be read: " + input_path;
    return std::nullopt;
}

std::optional<std::string> check_output_folder(const fs::path& folder) {
    std::error_code ec;
    const fs::path dir = folder.empty() ? fs::path(".") : folder;
    const std::string dir_text = platform::path_to_utf8(dir);
    if (!fs::exists(dir, ec))
        return "Output folder does not exist: " + dir_text;
    if (!fs::is_directory(dir, ec))
        return "Output folder is not a folder: " + dir_text;
    const fs::path probe = platform::long_path(
        dir / platform::path_from_utf8(
                  ".tarnwick_write_test_" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())));
    {
        std::ofstream file(probe, std::ios::binary);
        if (!file)
            return "Output folder is not writable: " + dir_text;
    }
    fs::remove(probe, ec);
    return std::nullopt;
}

std::optional<std::string> check_output(const std::string& input_path,
                                        const std::string& output_path) {
    if (output_path.empty())
        return std::string("No output file given");
    const fs::path output = platform::path_from_utf8(output_path);
    std::error_code ec;
    if (fs::is_directory(platform::long_path(output), ec))
        return "Output is a directory: " + output_path;
    if (names_same_file(input_path, output_path))
        return "Output must not be the input file: " + output_path;
    return check_output_folder(output.parent_path());
}

std::optional<std::string> BatchOutputs::claim(const std::string& output_path) {
    for (const std::string& earlier : claimed_) {
        if (names_same_file(earlier, output_path))
            return "Another input of this run is written to " + output_path;
    }
    for (const std::string& input : inputs_) {
        if (names_same_file(input, output_path))
            return "Output must not be an input file: " + output_path;
    }
    claimed_.push_back(output_path);
    return std::nullopt;
}

}  // namespace tarnwick::cli
