#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/types.h"

namespace tarnwick {

// Margins kept around the sound: before it resumes, and after it stops.
inline constexpr double kLeadMargin = 0.07;
inline constexpr double kTailMargin = 0.21;

// Reads the silence detector's own lines, in output order: "[silencedetect @ 0x...]
// silence_start: T" and "[silencedetect @ 0x...] silence_end: T | silence_duration: D". Any other
// line is ignored, also one that merely holds those words (ffmpeg prints the input's title and
// comments in the same output).
std::vector<SilentPeriod> parse_silent_periods(std::string_view detector_output);

// The stretches to keep, with margins, merged where they touch or overlap.
std::vector<KeepSegment> plan_keep_segments(const std::vector<SilentPeriod>& silent_periods,
                                            double duration);
// The same with margins of the caller's choice (lead before the sound, tail after it).
std::vector<KeepSegment> plan_keep_segments(const std::vector<SilentPeriod>& silent_periods,
                                            double duration, double lead, double tail);

// How far before the end of the sound a silence may stop and still count as reaching it: the
// detector's times and the decoded length ("time=", "Duration:") are rounded to centiseconds or
// to six significant digits.
inline constexpr double kSoundEndTolerance = 0.02;

// The same for sound that ends at `sound_end` (seconds on the detector's timeline), which comes
// before `duration` when the picture runs on after the sound. A silence that reaches the end of
// the sound leaves no sound after it: no trailing segment follows it, where it would keep the
// lead and the picture beyond the sound, a clip with nothing to hear.
std::vector<KeepSegment> plan_keep_segments(const std::vector<SilentPeriod>& silent_periods,
                                            double duration, double lead, double tail,
                                            std::optional<double> sound_end);

// "Will keep N non-silent segments (with padding):" and one line per segment.
std::vector<std::string> plan_report_lines(const std::vector<KeepSegment>& segments);

}  // namespace tarnwick
