#include "engine/render/filter_script.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace tarnwick {

namespace {

// Seconds with microsecond digits: ffmpeg reads filter times at that precision.
std::string seconds_text(double seconds) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", seconds);
    return buffer;
}

// A backslash before every character of `specials` and before white space (which both parsers
// would otherwise trim at the ends of a value).
std::string escaped(std::string_view text, std::string_view specials) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        if (specials.find(c) != std::string_view::npos || c == ' ' || c == '\t' || c == '\n' ||
            c == '\r') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

std::string join_points(const std::vector<double>& points) {
    std::string text;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i > 0)
            text += '|';
        text += seconds_text(points[i]);
    }
    return text;
}

}  // namespace

std::string build_filter_script(const RenderPlan& plan, double fade_seconds) {
    if (plan.segments.empty())
        return {};

    // Cut points in stream order; the outputs between them alternate dropped / kept, starting
    // with a kept one when the first segment begins at frame 0.
    std::vector<double> video_points;
    std::vector<double> audio_points;
    for (const FrameSegment& segment : plan.segments) {
        for (std::int64_t frame : {segment.first_frame, segment.end_frame}) {
            if (frame == 0)
                continue;
            video_points.push_back((static_cast<double>(frame) - 0.5) / plan.fps);
            audio_points.push_back(plan.time_of(frame));
        }
    }
    const bool first_kept = plan.segments.front().first_frame == 0;
    const std::size_t outputs = video_points.size() + 1;

    const bool video = plan.has_video;
    std::string script;
    if (video) {
        script += "[0:v]segment=timestamps=" + join_points(video_points);
        for (std::size_t i = 0; i < outputs; ++i)
            script += "[v" + std::to_string(i) + "]";
        script += ";\n";
    }
    // The sound follows its time stamps from 0: a stream that starts late (an MP3 encoder's
    // delay) or has gaps is filled with silence first, so its cut points are the video's.
    script += "[0:a]aresample=async=1:min_hard_comp=0:first_pts=0,asegment=timestamps=" +
              join_points(audio_points);
    for (std::size_t i = 0; i < outputs; ++i)
        script += "[a" + std::to_string(i) + "]";
    script += ";\n";

    std::string concat_inputs;
    std::size_t segment_index = 0;
    const std::size_t last_segment = plan.segments.size() - 1;
    for (std::size_t i = 0; i < outputs; ++i) {
        const std::string n = std::to_string(i);
        const bool kept = (i % 2 == 0) == first_kept;
        if (!kept || segment_index > last_segment) {
            if (video)
                script += "[v" + n + "]nullsink;";
            script += "[a" + n + "]anullsink;\n";
            continue;
        }
        const FrameSegment& segment = plan.segments[segment_index];
        const double length = plan.time_of(segment.end_frame - segment.first_frame);
        const double fade = std::min(fade_seconds, length / 4.0);
        if (video)
            script += "[v" + n + "]setpts=PTS-STARTPTS[kv" + n + "];\n";
        script += "[a" + n + "]asetpts=PTS-STARTPTS";
        if (fade > 0.0 && segment_index > 0)
            script += ",afade=t=in:st=0:d=" + seconds_text(fade);
        if (fade > 0.0 && segment_index < last_segment)
            script += ",afade=t=out:st=" + seconds_text(length - fade) + ":d=" + seconds_text(fade);
        script += "[ka" + n + "];\n";
        concat_inputs += (video ? "[kv" + n + "]" : "") + "[ka" + n + "]";
        ++segment_index;
    }
    script += concat_inputs + "concat=n=" + std::to_string(plan.segments.size()) +
              (video ? ":v=1:a=1[outv][outa]\n" : ":v=0:a=1[outa]\n");
    return script;
}

std::string filter_option_value(std::string_view value) {
    // First for the filter's option parser (which splits at ':'), then for the graph parser
    // (which splits at ',', ';' and '[').
    return escaped(escaped(value, "\\':"), "\\'[],;");
}

}  // namespace tarnwick
