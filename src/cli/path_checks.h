#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::cli {

// The checks made before any tool runs: each gives the reason a run would certainly fail or
// destroy a file of the user's, or nothing. The paths reach the tools as the files they name
// (media_path_argument), so these checks look at exactly the files the tools will open.

// The input exists, is no folder and can be read.
std::optional<std::string> check_input(const std::string& input_path);

// Files can be created in the folder: tried for real, since permission bits do not tell (an
// administrator ignores them, a read-only mount does not show in them).
std::optional<std::string> check_output_folder(const std::filesystem::path& folder);

// The output is named, is no folder, is not the input (under any name: a link, "dir/../name") and
// its folder takes new files.
std::optional<std::string> check_output(const std::string& input_path,
                                        const std::string& output_path);

// The outputs of a batch: none may be one of the inputs, nor a file that an earlier input of the
// same run has written (two inputs of one name from different folders).
class BatchOutputs {
public:
    explicit BatchOutputs(std::vector<std::string> inputs) : inputs_(std::move(inputs)) {}

    // Takes the output for the next input, or gives the reason it may not be written.
    std::optional<std::string> claim(const std::string& output_path);

private:
    std::vector<std::string> inputs_;
    std::vector<std::string> claimed_;
};

}  // namespace tarnwick::cli
