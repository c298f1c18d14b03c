/*
 * Reads the silences out of ffmpeg's log text and turns them into the stretches of sound to keep.
 * parse_silent_periods pairs start and end lines into periods; the plan_keep_segments overloads
 * pass down to the last one, which takes the gaps between periods, widens them by the margins and
 * merges what then meets. The result is in order and disjoint, as the hand edits and the frame
 * snapping that follow it expect. plan_report_lines puts such a result into words.
 */
#include "engine/plan/silence_planner.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/decimal_number.h"
#include "engine/number_text.h"

namespace tarnwick {

namespace {

constexpr std::string_view kStartMarker = "silence_start: ";
constexpr std::string_view kEndMarker = "silence_end: ";

bool is_pointer_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == 'x';
}

// The message of a line that the detector itself logged: "[silencedetect @ 0x55d0c8a0] MESSAGE"
// (on Windows the address has no "0x"). Nothing for every other line, which is how text from the
// input (a title or comment that ffmpeg prints with the input's description) is kept out.
std::optional<std::string_view> detector_message(std::string_view line) {
    constexpr std::string_view prefix = "[silencedetect @ ";
    if (line.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    std::size_t end = prefix.size();
    while (end < line.size() && is_pointer_char(line[end]))
        ++end;
    // At least one address character is required. `end` is at most the line's length here, so
    // substr cannot throw on a line that stops early.
    if (end == prefix.size() || line.substr(end, 2) != "] ")
        return std::nullopt;
    return line.substr(end + 2);
}

}  // namespace

std::vector<SilentPeriod> parse_silent_periods(std::string_view detector_output) {
    std::vector<SilentPeriod> periods;
    // A start waits here for its end. A second start replaces the first, an end with none waiting
    // is ignored, and an end whose number cannot be read leaves the start waiting. A start still
    // waiting when the output stops yields no period.
    bool start_pending = false;
    double pending_start = 0.0;

    std::size_t line_begin = 0;
    while (line_begin <= detector_output.size()) {
        // ffmpeg ends its progress line with a carriage return; the detector's next line follows.
        std::size_t line_end = detector_output.find_first_of("\r\n", line_begin);
        if (line_end == std::string_view::npos)
            line_end = detector_output.size();
        const std::string_view line = detector_output.substr(line_begin, line_end - line_begin);
        line_begin = line_end + 1;

        const std::optional<std::string_view> message = detector_message(line);
        if (!message)
            continue;
        if (message->substr(0, kStartMarker.size()) == kStartMarker) {
            if (auto start = read_decimal(message->substr(kStartMarker.size()))) {
                pending_start = *start;
                start_pending = true;
            }
        } else if (start_pending && message->substr(0, kEndMarker.size()) == kEndMarker) {
            std::string_view value = message->substr(kEndMarker.size());
            // Cuts off the duration that follows the bar; without a bar, find gives npos and the
            // whole text stays.
            value = value.substr(0, value.find('|'));
            if (auto end = read_decimal(value)) {
                periods.push_back({pending_start, *end});
                start_pending = false;
            }
        }
    }
    return periods;
}

std::vector<KeepSegment> plan_keep_segments(const std::vector<SilentPeriod>& silent_periods,
                                            double duration) {
    return plan_keep_segments(silent_periods, duration, kLeadMargin, kTailMargin);
}

std::vector<KeepSegment> plan_keep_segments(const std::vector<SilentPeriod>& silent_periods,
                                            double duration, double lead, double tail) {
    // With no sound end given, only `duration` decides whether a trailing segment follows the last
    // silence.
    return plan_keep_segments(silent_periods, duration, lead, tail, std::nullopt);
}

std::vector<KeepSegment> plan_keep_segments(const std::vector<SilentPeriod>& silent_periods,
                                            double duration, double lead, double tail,
                                            std::optional<double> sound_end) {
    std::vector<SilentPeriod> sorted = silent_periods;
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const SilentPeriod& a, const SilentPeriod& b) { return a.start < b.start; });

    std::vector<KeepSegment> segments;
    // End of the latest silence, so sound runs from here to the next start. With silences 2-3 and
    // 6-10 in 10 s and margins 0.07 and 0.21, the segments are 0-2.21 and 2.93-6.21, and nothing
    // trails.
    double last_end = 0.0;
    for (const SilentPeriod& period : sorted) {
        if (period.start > last_end) {
            const KeepSegment segment{std::max(0.0, last_end - lead),
                                      std::min(duration, period.start + tail)};
            // Clamping to `duration` can leave nothing, for instance when a silence is reported to
            // start well past the end.
            if (segment.end > segment.start)
                segments.push_back(segment);
        }
        last_end = period.end;
    }
    // A silence said to end well after the sound does is no report of the detector's about this
    // sound; the rule is left to silences that end where it ends.
    const bool silent_to_the_end =
        sound_end && !sorted.empty() && std::abs(last_end - *sound_end) <= kSoundEndTolerance;
    if (last_end < duration && !silent_to_the_end) {
        const KeepSegment trailing{std::max(0.0, last_end - lead), duration};
        if (trailing.end > trailing.start)
            segments.push_back(trailing);
    }
    // front() below needs at least one segment.
    if (segments.empty())
        return segments;

    std::stable_sort(segments.begin(), segments.end(),
                     [](const KeepSegment& a, const KeepSegment& b) { return a.start < b.start; });
    std::vector<KeepSegment> merged;
    KeepSegment current = segments.front();
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const KeepSegment& next = segments[i];
        // The margins overlap across a silence no longer than lead plus tail, so it disappears
        // from the cut: with 0.07 and 0.21, a silence 2-2.2 gives segments meeting at 2.13 and
        // 2.21, which are joined.
        if (next.start <= current.end) {
            current.end = std::max(current.end, next.end);
        } else {
            merged.push_back(current);
            current = next;
        }
    }
    merged.push_back(current);
    return merged;
}

std::vector<std::string> plan_report_lines(const std::vector<KeepSegment>& segments) {
    std::vector<std::string> lines;
    // For an empty plan this heading, with a count of 0, is the only line.
    lines.push_back("Will keep " + std::to_string(segments.size()) +
                    " non-silent segments (with padding):");
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const KeepSegment& s = segments[i];
        lines.push_back("  Segment " + std::to_string(i + 1) + ": " + fixed(s.start, 2) + "s to " +
                        fixed(s.end, 2) + "s (duration: " + fixed(s.end - s.start, 2) + "s)");
    }
    return lines;
}

}  // namespace tarnwick
