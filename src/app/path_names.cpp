#include <string>

#include "app/simple_gui.h"

namespace tarnwick {

namespace {

std::string::size_type last_separator(const std::string& path, bool windows_separators) {
    return path.find_last_of(windows_separators ? "/\\" : "/");
}

}  // namespace

std::string file_name_of(const std::string& path, bool windows_separators) {
    const auto sep = last_separator(path, windows_separators);
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string default_output_path(const std::string& input_path, bool windows_separators) {
    const auto sep = last_separator(input_path, windows_separators);
    const std::string folder =
        sep == std::string::npos ? std::string() : input_path.substr(0, sep + 1);
    const std::string name = file_name_of(input_path, windows_separators);

    // The last extension counts only when its dot is neither the first nor the last character
    // of the name: ".mov" and "clip." keep their whole name as the stem.
    std::string stem = name;
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0 && dot != name.size() - 1) {
        stem = name.substr(0, dot);
    }
    return folder + stem + "_no_silence.mp4";
}

WindowOrigin centered_origin(int screen_w, int screen_h, int w, int h) {
    auto floor_half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    return {floor_half(screen_w - w), floor_half(screen_h - h)};
}

WindowOrigin halves_origin(int screen_w, int screen_h, int w, int h) {
    auto floor_half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    return {floor_half(screen_w) - floor_half(w), floor_half(screen_h) - floor_half(h)};
}

}  // namespace tarnwick
