#include "engine/command_text.h"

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

}  // namespace tarnwick
