#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick {

// How ffmpeg's silencedetect reads its options and writes its times, so that silences found
// without it (in a loudness envelope) come out as the very numbers it would have printed for the
// same settings (the filter text of silencedetect_filter(), "n=-30dB:d=0.5").

// The detector's noise level for 16-bit samples: a sample x is silent when -level < x < level.
// The "n=...dB" text is turned into an amplitude ratio, multiplied by 32767 and truncated.
int silence_level(double threshold_db);

// The number of consecutive silent samples that make a silence: the "d=" text read as a duration
// (whole microseconds, further digits dropped), rescaled to the sample rate and rounded.
std::int64_t silence_samples(double min_silence, int sample_rate);

// How the detector writes a time: six significant digits ("%.6g") before ffmpeg 7, six decimals
// (more below one second) from ffmpeg 7 on.
enum class DetectorTimeStyle { significant_digits, microseconds };

// The style of the ffmpeg whose version banner (the start of its standard error) is given, told
// by its libavutil version; significant digits when the banner names none.
DetectorTimeStyle detector_time_style(std::string_view banner);

// A timestamp of `ticks` samples at `sample_rate` as the detector writes it, read back as a
// number the way the detector's lines are read.
double detector_time(std::int64_t ticks, int sample_rate, DetectorTimeStyle style);

}  // namespace tarnwick
