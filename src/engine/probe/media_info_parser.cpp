#include "engine/probe/media_info_parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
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
    // A JSON number too large for a double reads as infinity.
    if (value.is_number() && std::isfinite(value.get<double>()))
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
    // "1e300/1e-300" is two numbers whose ratio is none.
    const double rate = *numerator / *denominator;
    return std::isfinite(rate) ? rate : kDefaultFps;
}

bool has_codec_type(const json& stream, const char* type) {
    auto it = stream.find("codec_type");
    return it != stream.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

// A cover picture stored with sound ("disposition": {"attached_pic": 1}), not moving picture.
bool is_attached_picture(const json& stream) {
    auto disposition = stream.find("disposition");
    if (disposition == stream.end() || !disposition->is_object())
        return false;
    auto flag = disposition->find("attached_pic");
    return flag != disposition->end() && flag->is_number() && flag->get<double>() != 0.0;
}

// ---- ffmpeg diagnostics -----------------------------------------------------------------------

// Length of the run of ASCII digits starting at `pos`.
std::size_t digits_at(std::string_view text, std::size_t pos) {
    std::size_t n = 0;
    while (pos + n < text.size() && is_digit(text[pos + n]))
        ++n;
    return n;
}

// The value of a run of digits, possibly with one ".": 0 when it is too large for a double.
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

// The text with "\r\n" and lone "\r" written as "\n", as the command runner hands output over.
std::string with_unix_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Calls `each` with every line of `text` (without its "\n").
template <typename Each>
void for_each_line(std::string_view text, Each each) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos)
            end = text.size();
        each(text.substr(begin, end - begin));
        begin = end + 1;
    }
}

// A cursor over one line that reads the pieces of ffmpeg's fixed formats.
struct LineReader {
    std::string_view rest;

    bool literal(std::string_view text) {
        if (rest.substr(0, text.size()) != text)
            return false;
        rest.remove_prefix(text.size());
        return true;
    }
    std::string_view digits() {
        const std::size_t n = digits_at(rest, 0);
        const std::string_view taken = rest.substr(0, n);
        rest.remove_prefix(n);
        return taken;
    }
    // digits "." digits, as ffmpeg prints times and rates.
    bool decimal(double* value) {
        const std::string_view whole = digits();
        if (whole.empty() || !literal("."))
            return false;
        const std::string_view fraction = digits();
        if (fraction.empty())
            return false;
        if (value != nullptr) {
            *value =
                digits_value(std::string_view(whole.data(), whole.size() + 1 + fraction.size()));
        }
        return true;
    }
};

// "  Duration: 00:00:04.01, start: 0.000000, bitrate: 93 kb/s" (start and bitrate optional,
// "N/A" for an unknown length or rate). Nothing when the line has another form; an empty
// optional inside for "Duration: N/A".
std::optional<std::optional<double>> read_duration_line(std::string_view line) {
    LineReader in{line};
    if (!in.literal("  Duration: "))
        return std::nullopt;
    std::optional<double> seconds;
    if (!in.literal("N/A")) {
        const std::string_view hours = in.digits();
        if (hours.empty() || !in.literal(":"))
            return std::nullopt;
        const std::string_view minutes = in.digits();
        double rest = 0.0;
        if (minutes.empty() || !in.literal(":") || !in.decimal(&rest))
            return std::nullopt;
        seconds = digits_value(hours) * 3600 + digits_value(minutes) * 60 + rest;
        if (!std::isfinite(*seconds))
            return std::nullopt;
    }
    if (in.literal(", start: ")) {
        in.literal("-");
        if (!in.decimal(nullptr))
            return std::nullopt;
    }
    if (in.literal(", bitrate: ")) {
        const bool rate = in.literal("N/A") || (!in.digits().empty() && in.literal(" kb/s"));
        if (!rate)
            return std::nullopt;
    }
    if (!in.rest.empty())
        return std::nullopt;
    return seconds;
}

// The duration from ffmpeg's own duration line, when the text holds exactly one.
std::optional<double> find_duration(std::string_view text) {
    std::optional<double> found;
    int lines = 0;
    for_each_line(text, [&](std::string_view line) {
        if (auto duration = read_duration_line(line)) {
            ++lines;
            found = *duration;
        }
    });
    return lines == 1 ? found : std::nullopt;
}

// One stream line of an input: "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x...),
// yuv420p(progressive), 160x120 [SAR 1:1 DAR 4:3], 283 kb/s, 25 fps, 25 tbr, 12800 tbn
// (default)". `kind` is "Video", "Audio", ...; `details` the text after it.
struct StreamLine {
    std::string_view kind;
    std::string_view details;
};

std::optional<StreamLine> read_stream_line(std::string_view line) {
    LineReader in{line};
    if (!in.literal(" "))
        return std::nullopt;
    while (in.literal(" ")) {
    }
    if (!in.literal("Stream #0:") || in.digits().empty())
        return std::nullopt;
    // The language tag before the kind is the file's text and may itself hold "): Audio: ";
    // what follows the kind is ffmpeg's own, so the last kind on the line is the stream's.
    std::optional<StreamLine> found;
    std::size_t found_at = 0;
    for (std::string_view kind : {"Video", "Audio", "Subtitle", "Data", "Attachment"}) {
        const std::string marker = ": " + std::string(kind) + ": ";
        const std::size_t at = in.rest.rfind(marker);
        if (at != std::string_view::npos && (!found || at > found_at)) {
            found = StreamLine{kind, in.rest.substr(at + marker.size())};
            found_at = at;
        }
    }
    return found;
}

// The ", "-separated fields of a stream's details, not splitting inside parentheses or brackets
// ("yuv420p(tv, bt709)", "[SAR 1:1 DAR 4:3]").
template <typename Each>
void for_each_field(std::string_view details, Each each) {
    int depth = 0;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < details.size(); ++i) {
        const char c = details[i];
        if (c == '(' || c == '[') {
            ++depth;
        } else if ((c == ')' || c == ']') && depth > 0) {
            --depth;
        } else if (c == ',' && depth == 0 && i + 1 < details.size() && details[i + 1] == ' ') {
            each(details.substr(begin, i - begin));
            begin = i + 2;
            ++i;
        }
    }
    each(details.substr(begin));
}

// "160x120" or "160x120 [SAR 1:1 DAR 4:3]".
std::optional<std::pair<int, int>> read_frame_size(std::string_view field) {
    LineReader in{field};
    const std::string_view width = in.digits();
    if (width.empty() || !in.literal("x"))
        return std::nullopt;
    const std::string_view height = in.digits();
    if (height.empty() || !(in.rest.empty() || in.rest.front() == ' '))
        return std::nullopt;
    return std::pair{digits_as_int(width), digits_as_int(height)};
}

// "25 fps", "29.97 fps", "1k fps".
std::optional<double> read_fps(std::string_view field) {
    LineReader in{field};
    const std::string_view whole = in.digits();
    if (whole.empty())
        return std::nullopt;
    double value = digits_value(whole);
    if (in.literal(".")) {
        const std::string_view fraction = in.digits();
        if (fraction.empty())
            return std::nullopt;
        value = digits_value(std::string_view(whole.data(), whole.size() + 1 + fraction.size()));
    }
    if (in.literal("k"))
        value *= 1000;
    if (!in.literal(" fps") || !in.rest.empty() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Where the header of input #0 ("Input #0, mov,mp4, from 'NAME':") begins, and where the
// description after it begins. The name may hold line breaks of its own.
struct InputHeader {
    std::size_t begin = 0;
    std::size_t description = 0;
};

std::optional<InputHeader> find_input_header(std::string_view text, std::string_view name) {
    constexpr std::string_view marker = "Input #0, ";
    std::size_t at = text.substr(0, marker.size()) == marker ? 0 : text.find("\nInput #0, ");
    if (at == std::string_view::npos)
        return std::nullopt;
    if (text[at] == '\n')
        ++at;
    const std::size_t line_end = std::min(text.find('\n', at), text.size());
    // Another name than expected: the header is taken to be its first line.
    InputHeader header{at, std::min(line_end + 1, text.size())};
    const std::size_t from = text.substr(0, line_end).find(", from '", at);
    if (from == std::string_view::npos)
        return header;
    const std::size_t name_end = from + 8 + name.size() + 2;
    if (text.substr(from + 8, name.size()) != name ||
        text.substr(from + 8 + name.size(), 2) != "':")
        return header;
    if (name_end == text.size() || text[name_end] == '\n')
        header.description = std::min(name_end + 1, text.size());
    return header;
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
                if (!is_attached_picture(stream))
                    info.has_video = true;
            } else if (has_codec_type(stream, "audio")) {
                info.has_audio = true;
            }
        }
    }
    return info;
}

VideoInfo parse_ffmpeg_diagnostics(std::string_view raw_text, std::string_view input_name) {
    const std::string text = with_unix_breaks(raw_text);
    const std::string name = with_unix_breaks(input_name);
    VideoInfo info;

    const std::optional<InputHeader> header = find_input_header(text, name);
    // The duration line is looked for everywhere but in the header (which holds the name): a
    // forged one can stand anywhere, also in the output's description.
    const std::string_view all = text;
    const std::optional<double> duration =
        header ? find_duration(std::string(all.substr(0, header->begin)) + "\n" +
                               std::string(all.substr(header->description)))
               : find_duration(all);
    if (duration)
        info.duration = *duration;

    if (!header)
        return info;
    // The input's description: the lines after its header that are indented.
    bool in_description = true;
    bool size_taken = false;
    for_each_line(all.substr(header->description), [&](std::string_view line) {
        if (!in_description || line.empty() || line.front() != ' ') {
            in_description = false;
            return;
        }
        const std::optional<StreamLine> stream = read_stream_line(line);
        if (!stream)
            return;
        if (stream->kind == "Audio") {
            info.has_audio = true;
            return;
        }
        if (stream->kind != "Video" || size_taken)
            return;
        if (stream->details.find("(attached pic)") != std::string_view::npos)
            return;
        size_taken = true;
        info.has_video = true;
        for_each_field(stream->details, [&](std::string_view field) {
            if (auto size = read_frame_size(field)) {
                if (info.width == 0 && info.height == 0) {
                    info.width = size->first;
                    info.height = size->second;
                }
            } else if (auto fps = read_fps(field)) {
                info.fps = *fps;
            }
        });
    });
    return info;
}

std::optional<double> last_progress_time(std::string_view raw_text) {
    const std::string text = with_unix_breaks(raw_text);
    std::optional<double> found;
    for_each_line(text, [&](std::string_view line) {
        if (line.substr(0, 5) != "size=" && line.substr(0, 6) != "frame=")
            return;
        const std::size_t at = line.find(" time=");
        if (at == std::string_view::npos)
            return;
        LineReader in{line.substr(at + 6)};
        const std::string_view hours = in.digits();
        double seconds = 0.0;
        if (hours.empty() || !in.literal(":"))
            return;
        const std::string_view minutes = in.digits();
        if (minutes.empty() || !in.literal(":") || !in.decimal(&seconds))
            return;
        const double time = digits_value(hours) * 3600 + digits_value(minutes) * 60 + seconds;
        if (std::isfinite(time))
            found = time;
    });
    return found;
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
