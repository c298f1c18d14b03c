#include "engine/probe/stream_probe.h"

#include <climits>
#include <cmath>
#include <exception>
#include <nlohmann/json.hpp>

#include "engine/decimal_number.h"
#include "engine/media_path_argument.h"
#include "engine/video_processor.h"

namespace tarnwick {

namespace {

// ffprobe writes numbers as text ("12.345000"); absent, unreadable or non-finite values give
// `fallback`.
double number_member(const nlohmann::json& object, const char* key, double fallback) {
    auto it = object.find(key);
    if (it == object.end())
        return fallback;
    if (it->is_number()) {
        const double value = it->get<double>();
        return std::isfinite(value) ? value : fallback;
    }
    if (!it->is_string())
        return fallback;
    return read_decimal(it->get_ref<const std::string&>()).value_or(fallback);
}

// A count such as a sample rate: a whole number from 1 to INT_MAX, else 0.
int count_member(const nlohmann::json& object, const char* key) {
    const double value = number_member(object, key, 0.0);
    return value >= 1.0 && value <= INT_MAX ? static_cast<int>(value) : 0;
}

double rate_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return 0.0;
    const std::string& text = it->get_ref<const std::string&>();
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos)
        return 0.0;
    const auto numerator = read_decimal(std::string_view(text).substr(0, slash));
    const auto denominator = read_decimal(std::string_view(text).substr(slash + 1));
    if (!numerator || !denominator || !(*numerator > 0.0) || !(*denominator > 0.0))
        return 0.0;
    const double rate = *numerator / *denominator;
    return std::isfinite(rate) ? rate : 0.0;
}

// A cover picture stored with sound, which ffprobe lists as a video stream.
bool is_attached_picture(const nlohmann::json& stream) {
    auto disposition = stream.find("disposition");
    return disposition != stream.end() && disposition->is_object() &&
           number_member(*disposition, "attached_pic", 0.0) != 0.0;
}

std::string timecode_tag(const nlohmann::json& object) {
    auto tags = object.find("tags");
    if (tags == object.end() || !tags->is_object())
        return {};
    auto it = tags->find("timecode");
    return it != tags->end() && it->is_string() ? it->get<std::string>() : std::string();
}

FrameRate fraction_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return parse_frame_rate(it->get<std::string>()).value_or(FrameRate{});
}

}  // namespace

std::optional<StreamFacts> parse_stream_facts(const std::string& ffprobe_output) {
    std::size_t first = ffprobe_output.find('{');
    std::size_t last = ffprobe_output.rfind('}');
    if (first == std::string::npos || last == std::string::npos || last < first)
        return std::nullopt;
    try {
        nlohmann::json document =
            nlohmann::json::parse(ffprobe_output.substr(first, last - first + 1));
        if (!document.is_object())
            return std::nullopt;
        StreamFacts facts;
        // The start timecode: the video stream's tag, else a timecode track's, else the file's.
        std::string video_timecode;
        std::string track_timecode;
        std::string file_timecode;
        if (auto format = document.find("format");
            format != document.end() && format->is_object()) {
            facts.format_duration = number_member(*format, "duration", -1.0);
            file_timecode = timecode_tag(*format);
        }
        if (auto streams = document.find("streams");
            streams != document.end() && streams->is_array()) {
            for (const nlohmann::json& stream : *streams) {
                if (!stream.is_object())
                    continue;
                const std::string type = stream.value("codec_type", "");
                if (type == "video" && !facts.has_video && !is_attached_picture(stream)) {
                    facts.has_video = true;
                    facts.video_duration = number_member(stream, "duration", -1.0);
                    facts.fps = rate_member(stream, "r_frame_rate");
                    facts.frame_rate = fraction_member(stream, "r_frame_rate");
                    facts.average_frame_rate = fraction_member(stream, "avg_frame_rate");
                    facts.width = count_member(stream, "width");
                    facts.height = count_member(stream, "height");
                    video_timecode = timecode_tag(stream);
                } else if (type == "audio" && !facts.has_audio) {
                    facts.has_audio = true;
                    facts.audio_duration = number_member(stream, "duration", -1.0);
                    facts.audio_sample_rate = count_member(stream, "sample_rate");
                    facts.audio_channels = count_member(stream, "channels");
                } else if (type == "data" && track_timecode.empty()) {
                    track_timecode = timecode_tag(stream);
                }
            }
        }
        facts.timecode = !video_timecode.empty()   ? video_timecode
                         : !track_timecode.empty() ? track_timecode
                                                   : file_timecode;
        return facts;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<StreamFacts> probe_streams(VideoProcessor& processor, const std::string& path) {
    const auto& ffprobe = processor.ffprobe_executable();
    if (!ffprobe)
        return std::nullopt;
    CommandResult result = processor.run_command(
        {*ffprobe, "-v", "error", "-show_entries",
         "format=duration:format_tags=timecode:stream=codec_type,duration,r_frame_rate,"
         "avg_frame_rate,sample_rate,channels,width,height:stream_tags=timecode:stream_disposition="
         "attached_pic",
         "-of", "json", media_path_argument(path)});
    if (result.returncode != 0)
        return std::nullopt;
    return parse_stream_facts(result.output);
}

}  // namespace tarnwick
