#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/timeline/timecode.h"
#include "engine/timeline/timeline_export.h"

namespace tarnwick {

// One clip of a timeline: source frames [source_in, source_out) placed at timeline frame
// record_in.
struct TimelineClip {
    std::int64_t source_in = 0;
    std::int64_t source_out = 0;
    std::int64_t record_in = 0;
    std::int64_t length() const { return source_out - source_in; }
    std::int64_t record_out() const { return record_in + length(); }
};

// What every timeline writer starts from, checked beforehand: at least one clip, a known and
// constant frame rate, a path that the text can carry.
struct TimelineContent {
    const CutPlan& plan;
    const SilenceSettings& settings;
    const TimelineSource& source;
    std::string title;
    FrameRate rate;
    std::vector<TimelineClip> clips;
    std::int64_t length = 0;         // of the timeline, in frames
    std::int64_t source_length = 0;  // of the input, in frames
    std::string file_name;           // the input's last path component
    // How timecode counts at this rate: drop-frame at 29.97 and 59.94 fps unless the input's own
    // timecode counts non-drop; nothing when no timecode counts this rate.
    std::optional<TimecodeRate> counting;
    std::int64_t source_start = 0;  // the input's own start timecode, in frames of that counting
};

TimelineText mlt_timeline(const TimelineContent& content);
TimelineText fcpxml_timeline(const TimelineContent& content);
TimelineText xmeml_timeline(const TimelineContent& content);
TimelineText edl_timeline(const TimelineContent& content);
TimelineText json_timeline(const TimelineContent& content);

}  // namespace tarnwick
