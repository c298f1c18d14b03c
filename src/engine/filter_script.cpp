#include "engine/filter_script.h"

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

    std::string script;
    script += "[0:v]segment=timestamps=" + join_points(video_points);
    for (std::size_t i = 0; i < outputs; ++i)
        script += "[v" + std::to_string(i) + "]";
    script += ";\n[0:a]asegment=timestamps=" + join_points(audio_points);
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
            script += "[v" + n + "]nullsink;[a" + n + "]anullsink;\n";
            continue;
        }
        const FrameSegment& segment = plan.segments[segment_index];
        const double length = plan.time_of(segment.end_frame - segment.first_frame);
        const double fade = std::min(fade_seconds, length / 4.0);
        script += "[v" + n + "]setpts=PTS-STARTPTS[kv" + n + "];\n";
        script += "[a" + n + "]asetpts=PTS-STARTPTS";
        if (fade > 0.0 && segment_index > 0)
            script += ",afade=t=in:st=0:d=" + seconds_text(fade);
        if (fade > 0.0 && segment_index < last_segment)
            script += ",afade=t=out:st=" + seconds_text(length - fade) + ":d=" + seconds_text(fade);
        script += "[ka" + n + "];\n";
        concat_inputs += "[kv" + n + "][ka" + n + "]";
        ++segment_index;
    }
    script += concat_inputs + "concat=n=" + std::to_string(plan.segments.size()) +
              ":v=1:a=1[outv][outa]\n";
    return script;
}

}  // namespace tarnwick
