#include <cstdio>

#include "engine/timeline/timecode.h"
#include "engine/timeline/timeline_writers.h"

namespace tarnwick {

namespace {

// Event numbers have three digits.
constexpr std::size_t kMostEvents = 999;

bool edl_timecode_rate(const TimecodeRate& counting) {
    if (counting.ntsc)
        return counting.nominal == 24 || counting.nominal == 30 || counting.nominal == 60;
    return counting.nominal == 24 || counting.nominal == 25 || counting.nominal == 30 ||
           counting.nominal == 50 || counting.nominal == 60;
}

bool fits_on_a_line(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

// Which tracks an event carries: picture alone, with one sound channel ("B"), or with two.
std::string channels_of(const StreamFacts& facts) {
    if (!facts.has_audio)
        return "V";
    return facts.audio_channels == 1 ? "B" : "AA/V";
}

}  // namespace

// A CMX3600 list: one cut event per segment on the auxiliary reel "AX" with the clip's name and
// full path in comment lines (how editors find file-based media), source timecode from the
// input's own start timecode (00:00:00:00 when it states none) and record timecode from
// 00:00:00:00. Drop-frame at 29.97 and 59.94 fps unless the input's timecode counts non-drop,
// non-drop otherwise; timecodes name frames, the out points the frame after the last.
TimelineText edl_timeline(const TimelineContent& content) {
    const std::optional<TimecodeRate>& counting = content.counting;
    if (!counting || !edl_timecode_rate(*counting))
        return {{},
                "An EDL counts timecode at 24, 25, 30, 50 or 60 fps, or at 23.976, 29.97 or "
                "59.94 fps; the input runs at " +
                    content.rate.text() + " fps"};
    if (content.clips.size() > kMostEvents)
        return {{},
                "An EDL holds at most 999 events; the cut has " +
                    std::to_string(content.clips.size()) + " segments"};
    if (!fits_on_a_line(content.source.path) || !fits_on_a_line(content.title))
        return {{},
                "An EDL line cannot carry the line break or control character in the input's "
                "path or the output's name: " +
                    content.source.path};

    const std::string channels = channels_of(content.source.facts);
    const auto tc = [&](std::int64_t frame) { return timecode_text(frame, *counting); };
    std::string edl = "TITLE: " + content.title + "\n";
    edl += counting->drop_frame ? "FCM: DROP FRAME\n" : "FCM: NON-DROP FRAME\n";
    for (std::size_t i = 0; i < content.clips.size(); ++i) {
        const TimelineClip& clip = content.clips[i];
        char event[160];
        std::snprintf(event, sizeof event, "\n%03zu  %-8s %-5s %-8s %s %s %s %s\n", i + 1, "AX",
                      channels.c_str(), "C", tc(content.source_start + clip.source_in).c_str(),
                      tc(content.source_start + clip.source_out).c_str(),
                      tc(clip.record_in).c_str(), tc(clip.record_out()).c_str());
        edl += event;
        edl += "* FROM CLIP NAME: " + content.file_name + "\n";
        edl += "* SOURCE FILE: " + content.source.path + "\n";
    }
    return {std::move(edl), {}};
}

}  // namespace tarnwick
