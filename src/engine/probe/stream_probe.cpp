/*
 * Turns ffprobe's answers into one StreamFacts value. A first run gives JSON, from which the first
 * video stream that is not a cover picture and the first audio stream are picked; a length that is
 * not stated stays negative. That sign decides whether a second run over the packets is needed,
 * and only negative lengths are then filled. Packets are matched to streams by the indexes stored
 * from the JSON, so the JSON has to be parsed first. A failed first run gives nothing, while a
 * failed second run leaves the facts as they were.
 */
#include "engine/probe/stream_probe.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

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
    // The range is tested before the cast because converting a double that does not fit an int is
    // undefined. The cast drops a fraction, so 2.9 becomes 2.
    return value >= 1.0 && value <= INT_MAX ? static_cast<int>(value) : 0;
}

// Divides a text such as "30000/1001" into frames per second, here about 29.97. Text without a
// slash, an unreadable part and a part that is zero or negative give 0, the value for an unknown
// rate, so "0/0" never reaches the division.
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
    // The negated comparisons reject a NaN as well, which a test for <= 0.0 would let through.
    if (!numerator || !denominator || !(*numerator > 0.0) || !(*denominator > 0.0))
        return 0.0;
    const double rate = *numerator / *denominator;
    // Two finite parts can still overflow when a huge one is divided by a tiny one.
    return std::isfinite(rate) ? rate : 0.0;
}

// A cover picture stored with sound, which ffprobe lists as a video stream.
bool is_attached_picture(const nlohmann::json& stream) {
    // A stream without a disposition counts as no cover picture, so a listing that leaves the
    // section out keeps its video stream.
    auto disposition = stream.find("disposition");
    return disposition != stream.end() && disposition->is_object() &&
           number_member(*disposition, "attached_pic", 0.0) != 0.0;
}

// Serves both a stream and the format object, since each keeps its tags under the same member
// name. Empty text means no timecode, which is what parse_stream_facts tests for.
std::string timecode_tag(const nlohmann::json& object) {
    auto tags = object.find("tags");
    if (tags == object.end() || !tags->is_object())
        return {};
    auto it = tags->find("timecode");
    return it != tags->end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Keeps the rate as a fraction where rate_member divides it. Absent or unreadable text gives a
// default FrameRate.
FrameRate fraction_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return parse_frame_rate(it->get<std::string>()).value_or(FrameRate{});
}

}  // namespace

std::optional<StreamFacts> parse_stream_facts(const std::string& ffprobe_output) {
    // Cuts out the text from the first opening brace to the last closing one, so that messages
    // around the JSON do not reach the parser. In 'warn {"a":1} end' first is 5 and last is 11,
    // which leaves seven characters. A stray brace in the surrounding text makes the parse fail.
    std::size_t first = ffprobe_output.find('{');
    std::size_t last = ffprobe_output.rfind('}');
    if (first == std::string::npos || last == std::string::npos || last < first)
        return std::nullopt;
    // Malformed text throws, and so does a codec_type that is not a string. Either ends in the
    // catch below and gives nothing rather than half-filled facts.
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
        // Both sections are optional: the document "{}" gives facts without streams and with
        // negative lengths, not an empty result.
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
                // The packet listing names streams by this same number, so it is kept for
                // apply_packet_lengths.
                const int index = static_cast<int>(number_member(stream, "index", -1.0));
                // A cover picture fails this test and matches no later branch either, so a real
                // video stream listed after it is still found.
                if (type == "video" && !facts.has_video && !is_attached_picture(stream)) {
                    facts.has_video = true;
                    facts.video_index = index;
                    facts.video_duration = number_member(stream, "duration", -1.0);
                    facts.fps = rate_member(stream, "r_frame_rate");
                    facts.frame_rate = fraction_member(stream, "r_frame_rate");
                    facts.average_frame_rate = fraction_member(stream, "avg_frame_rate");
                    facts.width = count_member(stream, "width");
                    facts.height = count_member(stream, "height");
                    if (auto sar = stream.find("sample_aspect_ratio");
                        sar != stream.end() && sar->is_string()) {
                        facts.pixel_aspect =
                            parse_aspect_ratio(sar->get<std::string>()).value_or(AspectRatio{});
                    }
                    video_timecode = timecode_tag(stream);
                } else if (type == "audio" && !facts.has_audio) {
                    facts.has_audio = true;
                    facts.audio_index = index;
                    facts.audio_duration = number_member(stream, "duration", -1.0);
                    facts.audio_sample_rate = count_member(stream, "sample_rate");
                    facts.audio_channels = count_member(stream, "channels");
                } else if (type == "data" && track_timecode.empty()) {
                    track_timecode = timecode_tag(stream);
                }
            }
        }
        // Chosen after the loop because a timecode track may be listed before or after the video
        // stream.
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
    // These entries have to cover what parse_stream_facts reads: a field left out here looks there
    // like one the file does not state.
    CommandResult result = processor.run_command(
        {*ffprobe, "-v", "error", "-show_entries",
         "format=duration:format_tags=timecode:stream=index,codec_type,duration,r_frame_rate,"
         "avg_frame_rate,sample_rate,channels,width,height,sample_aspect_ratio:stream_tags="
         "timecode:"
         "stream_disposition="
         "attached_pic",
         "-of", "json", media_path_argument(path)});
    if (result.returncode != 0)
        return std::nullopt;
    return parse_stream_facts(result.output);
}

namespace {

// The seconds at each end of a file that measure_missing_lengths reads: enough for the frames a
// decoder reorders and for a key frame to seek to.
constexpr double kPacketWindow = 10.0;

// One stream's span while the packets are read.
struct PacketSpan {
    // The two bounds mean nothing until any is true.
    double first = 0.0;
    double end = 0.0;
    bool any = false;

    // The first packet sets both bounds, so that the zero defaults take no part; a stream starting
    // at 5 s would otherwise seem to start at 0. Packets may come out of time order: starts of
    // 0.00, 0.12 and 0.04 with 0.04 each give a span from 0.00 to 0.16.
    void add(double time, double duration) {
        first = any ? std::min(first, time) : time;
        end = any ? std::max(end, time + duration) : time + duration;
        any = true;
    }
};

// Searches for the key together with its leading bar and equals sign, so a key cannot match the
// tail of a longer name. In "packet|stream_index=0|pts_time=1.5|dts_time=1.4" the key pts_time
// gives 1.5, the text up to the next bar; the last field runs to the end of the line.
std::optional<double> field_number(std::string_view line, std::string_view key) {
    const std::string pattern = "|" + std::string(key) + "=";
    const std::size_t at = line.find(pattern);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::size_t begin = at + pattern.size();
    const std::size_t end = line.find('|', begin);
    return read_decimal(line.substr(begin, end == std::string_view::npos ? end : end - begin));
}

}  // namespace

void apply_packet_lengths(const std::string& packet_listing, StreamFacts& facts) {
    PacketSpan video;
    PacketSpan audio;
    std::size_t begin = 0;
    while (begin < packet_listing.size()) {
        std::size_t end = packet_listing.find('\n', begin);
        // The last line may lack a line break. It then ends with the text, and begin moves past
        // the size, which stops the loop.
        if (end == std::string::npos)
            end = packet_listing.size();
        const std::string_view line(packet_listing.data() + begin, end - begin);
        begin = end + 1;
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test that skips messages mixed into the listing.
        if (line.rfind("packet|", 0) != 0)
            continue;
        const std::optional<double> index = field_number(line, "stream_index");
        // A packet without a presentation time (H.264 in AVI or ASF) is placed by its decoding
        // time.
        std::optional<double> time = field_number(line, "pts_time");
        if (!time)
            time = field_number(line, "dts_time");
        if (!index || !time)
            continue;
        // A packet without a duration still counts as a point in time, so the span then reaches at
        // least to its start.
        const double duration = field_number(line, "duration_time").value_or(0.0);
        if (facts.has_video && *index == facts.video_index)
            video.add(*time, duration);
        else if (facts.has_audio && *index == facts.audio_index)
            audio.add(*time, duration);
    }
    bool measured = false;
    // A stated length wins over a measured one, even though packets of both streams may have been
    // read.
    if (facts.has_video && facts.video_duration < 0.0 && video.any) {
        facts.video_duration = video.end - video.first;
        measured = true;
    }
    if (facts.has_audio && facts.audio_duration < 0.0 && audio.any) {
        facts.audio_duration = audio.end - audio.first;
        measured = true;
    }
    // The flag is only ever raised here: one set before the call stays set.
    facts.lengths_from_packets = facts.lengths_from_packets || measured;
}

void measure_missing_lengths(VideoProcessor& processor, const std::string& path,
                             StreamFacts& facts) {
    const bool video_missing = facts.has_video && facts.video_duration < 0.0;
    const bool audio_missing = facts.has_audio && facts.audio_duration < 0.0;
    const auto& ffprobe = processor.ffprobe_executable();
    if (!(video_missing || audio_missing) || !ffprobe)
        return;
    std::vector<std::string> cmd{*ffprobe, "-v", "error"};
    // Up to 30 seconds the file is read whole, as it is when its length is unknown and therefore
    // negative. For 100 s the text becomes "%+10,90.000%": the first ten seconds, then from 90 s
    // to the end. The gap does no harm, since PacketSpan keeps just the earliest start and the
    // latest end.
    if (facts.format_duration > 3.0 * kPacketWindow) {
        char intervals[64];
        std::snprintf(intervals, sizeof intervals, "%%+%g,%.3f%%", kPacketWindow,
                      facts.format_duration - kPacketWindow);
        cmd.insert(cmd.end(), {"-read_intervals", intervals});
    }
    cmd.insert(cmd.end(), {"-show_entries", "packet=stream_index,pts_time,dts_time,duration_time",
                           "-of", "compact", media_path_argument(path)});
    const CommandResult result = processor.run_command(cmd);
    if (result.returncode == 0)
        apply_packet_lengths(result.output, facts);
}

std::optional<StreamFacts> probe_written_streams(VideoProcessor& processor,
                                                 const std::string& path) {
    std::optional<StreamFacts> facts = probe_streams(processor, path);
    // The facts are returned even when the packets yield nothing, so a length can still be
    // negative afterwards.
    if (facts)
        measure_missing_lengths(processor, path, *facts);
    return facts;
}

}  // namespace tarnwick
