#include "engine/command_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace tarnwick {

std::string command_line_text(const std::vector<std::string>& cmd) {
    std::string text;
    for (const std::string& arg : cmd) {
        if (!text.empty())
            text += ' ';
        text += arg;
    }
    return text;
}

std::string last_output_line(const std::string& text) {
    const std::size_t end = text.find_last_not_of("\n ");
    if (end == std::string::npos)
        return {};
    const std::size_t newline = text.rfind('\n', end);
    const std::size_t begin = newline == std::string::npos ? 0 : newline + 1;
    return text.substr(begin, end + 1 - begin);
}

namespace {

bool reads_as_error(std::string_view line) {
    std::string lower(line);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "conversion failed!")
        return false;
    static constexpr std::array<std::string_view, 8> kWords = {
        "error", "unknown", "invalid", "no such", "not found", "denied", "failed", "cannot"};
    return std::any_of(kWords.begin(), kWords.end(), [&](std::string_view word) {
        return lower.find(word) != std::string::npos;
    });
}

}  // namespace

std::string tool_error_line(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t newline = text.rfind('\n', end - 1);
        const std::size_t begin = newline == std::string::npos ? 0 : newline + 1;
        std::string_view line(text.data() + begin, end - begin);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
            line.remove_suffix(1);
        if (reads_as_error(line))
            return std::string(line);
        if (newline == std::string::npos)
            break;
        end = newline;
    }
    return last_output_line(text);
}

}  // namespace tarnwick
