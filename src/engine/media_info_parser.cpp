#include "engine/media_info_parser.h"

#include <charconv>
#include <climits>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "engine/decimal_number.h"

namespace tarnwick {

namespace {

using nlohmann::json;

constexpr double kDefaultFps = 30.0;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// ---- ffprobe JSON ---------------------------------------------------------------------------

double json_duration(const json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (auto number = read_decimal(text))
            return *number;
        throw BadProbeDescription("duration is not a number: '" + text + "'");
    }
    if (value.is_number())
        return value.get<double>();
    throw BadProbeDescription("duration is not a number: " + value.dump());
}

int json_dimension(const json& stream, const char* name) {
    auto it = stream.find(name);
    if (it == stream.end())
        return 0;
    if (it->is_number_integer()) {
        if (it->is_number_unsigned()) {
            const auto v = it->get<std::uint64_t>();
            if (v <= static_cast<std::uint64_t>(INT_MAX))
                return static_cast<int>(v);
        } else {
            const auto v = it->get<std::int64_t>();
            if (v >= INT_MIN && v <= INT_MAX)
                return static_cast<int>(v);
        }
    }
    throw BadProbeDescription(std::string(name) + " is not an integer: " + it->dump());
}

// fps from "num/den"; nothing when the text holds no "/" (the previous value stays).
std::optional<double> frame_rate(const std::string& text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    if (text.find('/', slash + 1) != std::string::npos) {
        throw BadProbeDescription("frame rate has more than one '/': '" + text + "'");
    }
    const auto numerator = read_decimal(std::string_view(text).substr(0, slash));
    const auto denominator = read_decimal(std::string_view(text).substr(slash + 1));
    if (!numerator || !denominator || *denominator == 0.0)
        return kDefaultFps;
    return *numerator / *denominator;
}

bool has_codec_type(const json& stream, const char* type) {
    auto it = stream.find("codec_type");
    return it != stream.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

// ---- ffmpeg diagnostics -----------------------------------------------------------------------

// Length of the run of ASCII digits starting at `pos`.
std::size_t digits_at(std::string_view text, std::size_t pos) {
    std::size_t n = 0;
    while (pos + n < text.size() && is_digit(text[pos + n]))
        ++n;
    return n;
}

// Start of the run of ASCII digits that ends just before `end`.
std::size_t digits_before(std::string_view text, std::size_t end) {
    std::size_t start = end;
    while (start > 0 && is_digit(text[start - 1]))
        --start;
    return start;
}

double digits_value(std::string_view digits) {
    double value = 0.0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed);
    return value;
}

int digits_as_int(std::string_view digits) {
    long long value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        if (value > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(value);
}

// First "Duration: (\d+):(\d+):(\d+\.\d+)"; hours*3600 + minutes*60 + seconds.
std::optional<double> find_duration(std::string_view text) {
    constexpr std::string_view marker = "Duration: ";
    for (std::size_t at = text.find(marker); at != std::string_view::npos;
         at = text.find(marker, at + 1)) {
        std::size_t pos = at + marker.size();
        const std::size_t hours_len = digits_at(text, pos);
        if (hours_len == 0 || pos + hours_len >= text.size() || text[pos + hours_len] != ':') {
            continue;
        }
        const std::string_view hours = text.substr(pos, hours_len);
        pos += hours_len + 1;
        const std::size_t minutes_len = digits_at(text, pos);
        if (minutes_len == 0 || pos + minutes_len >= text.size() ||
            text[pos + minutes_len] != ':') {
            continue;
        }
        const std::string_view minutes = text.substr(pos, minutes_len);
        pos += minutes_len + 1;
        const std::size_t whole_len = digits_at(text, pos);
        if (whole_len == 0 || pos + whole_len >= text.size() || text[pos + whole_len] != '.') {
            continue;
        }
        const std::size_t fraction_len = digits_at(text, pos + whole_len + 1);
        if (fraction_len == 0)
            continue;
        const std::string_view seconds = text.substr(pos, whole_len + 1 + fraction_len);
        return digits_value(hours) * 3600 + digits_value(minutes) * 60 + digits_value(seconds);
    }
    return std::nullopt;
}

// First "(\d+)x(\d+)" anywhere: the first "x" with a digit on each side decides.
std::optional<std::pair<int, int>> find_frame_size(std::string_view text) {
    for (std::size_t x = text.find('x', 1); x != std::string_view::npos;
         x = text.find('x', x + 1)) {
        if (!is_digit(text[x - 1]) || x + 1 >= text.size() || !is_digit(text[x + 1]))
            continue;
        const std::size_t width_start = digits_before(text, x);
        const std::string_view width = text.substr(width_start, x - width_start);
        const std::string_view height = text.substr(x + 1, digits_at(text, x + 1));
        return std::pair{digits_as_int(width), digits_as_int(height)};
    }
    return std::nullopt;
}

// First "(\d+(?:\.\d+)?) fps": the first " fps" with a number right before it decides.
std::optional<double> find_fps(std::string_view text) {
    constexpr std::string_view marker = " fps";
    for (std::size_t at = text.find(marker); at != std::string_view::npos;
         at = text.find(marker, at + 1)) {
        std::size_t start = digits_before(text, at);
        if (start == at)
            continue;
        if (start >= 2 && text[start - 1] == '.' && is_digit(text[start - 2])) {
            start = digits_before(text, start - 1);
        }
        return digits_value(text.substr(start, at - start));
    }
    return std::nullopt;
}

}  // namespace

VideoInfo parse_ffprobe_json(std::string_view text) {
    json data;
    try {
        data = json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        throw InvalidProbeJson(e.what());
    }
    if (!data.is_object())
        throw BadProbeDescription("ffprobe output is not a JSON object");

    VideoInfo info;
    if (auto format = data.find("format"); format != data.end()) {
        if (!format->is_object())
            throw BadProbeDescription("\"format\" is not an object");
        if (auto duration = format->find("duration"); duration != format->end()) {
            info.duration = json_duration(*duration);
        }
    }
    if (auto streams = data.find("streams"); streams != data.end()) {
        if (!streams->is_array())
            throw BadProbeDescription("\"streams\" is not a list");
        for (const json& stream : *streams) {
            if (!stream.is_object())
                throw BadProbeDescription("a stream is not an object");
            if (has_codec_type(stream, "video")) {
                info.width = json_dimension(stream, "width");
                info.height = json_dimension(stream, "height");
                std::string rate = "30/1";
                if (auto it = stream.find("r_frame_rate"); it != stream.end()) {
                    if (!it->is_string()) {
                        throw BadProbeDescription("r_frame_rate is not a text: " + it->dump());
                    }
                    rate = it->get<std::string>();
                }
                if (auto fps = frame_rate(rate))
                    info.fps = *fps;
            } else if (has_codec_type(stream, "audio")) {
                info.has_audio = true;
            }
        }
    }
    return info;
}

VideoInfo parse_ffmpeg_diagnostics(std::string_view text) {
    VideoInfo info;
    if (auto duration = find_duration(text))
        info.duration = *duration;
    info.has_audio = text.find("Audio:") != std::string_view::npos;
    if (auto size = find_frame_size(text)) {
        info.width = size->first;
        info.height = size->second;
    }
    if (auto fps = find_fps(text))
        info.fps = *fps;
    return info;
}

std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t seen = 0; pos < text.size(); ++pos) {
        // Count only the first byte of each UTF-8 sequence.
        if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
            if (seen == count)
                break;
            ++seen;
        }
    }
    return std::string(text.substr(0, pos));
}

}  // namespace tarnwick
