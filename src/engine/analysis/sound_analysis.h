#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/sound_envelope.h"
#include "engine/analysis/speech_detector.h"
#include "engine/plan/detector_numbers.h"
#include "engine/probe/cut_input.h"
#include "engine/render/fast_render.h"
#include "engine/types.h"

namespace tarnwick {

namespace platform {
class ChildProcess;
}

class VideoProcessor;

// The rate of the samples the silence detector reads.
inline constexpr int kDetectorSampleRate = 16000;

// What a preview works from: the input's facts and the envelope of the very samples the silence
// detector reads, so that any settings can be planned again without another pass over the input.
struct SoundAnalysis {
    VideoInfo input;
    FrameRate frame_rate;  // the exact fraction behind input.fps, when the probe gave it
    SoundEnvelope envelope;
    std::int64_t first_tick = 0;  // the first sample's timestamp on ffmpeg's timeline, in samples
    DetectorTimeStyle time_style = DetectorTimeStyle::significant_digits;
    SpeechDetection speech;  // detect_speech() of the envelope's band levels

    // Where the sound ends on ffmpeg's timeline, in seconds.
    double sound_end() const;
    // And where it begins: after 0 when the picture begins first.
    double sound_start() const;
};

// The analysis of samples already reduced to an envelope: the speech found in it.
SoundAnalysis analysis_of(VideoInfo input, SoundEnvelope envelope);

struct AnalysisOutcome {
    std::optional<SoundAnalysis> analysis;  // set on success
    bool cancelled = false;
    std::string error;  // when neither an analysis nor a cancellation
};

// Probes the input as plan_cut does and decodes its sound once: an ffmpeg child converts it to
// mono 16 kHz 16-bit samples exactly as for the silence detector and writes them to a pipe, and
// they are reduced to the envelope as they arrive; no sample is kept and no file is written.
// `on_progress` gets the seconds of sound read so far and the input's length. The processor's
// cancel() ends the child within a tenth of a second (asked to terminate, killed after 5 seconds).
using AnalysisProgress = std::function<void(double seconds_read, double input_duration)>;
AnalysisOutcome analyze_sound(VideoProcessor& processor, const std::string& input_path,
                              const AnalysisProgress& on_progress = {});
// The same for an input already probed; one without video (sound alone) is read too.
AnalysisOutcome analyze_probed_sound(VideoProcessor& processor, const std::string& input_path,
                                     const CutInputOutcome& probed,
                                     const AnalysisProgress& on_progress = {});

// The decode of analyze_sound() started before the input is probed, so that the two run side by
// side (the probe takes about as long as ffmpeg's start, or as decoding a minute of sound).
// Destroyed unread (the probe found nothing to cut), it ends its child; a child that could not
// start is reported when the decode is read.
class SoundDecode {
public:
    static SoundDecode start(VideoProcessor& processor, const std::string& input_path);
    // Runs `work` (the probe) on this thread while a thread of its own reads the sound, so that
    // ffmpeg does not wait on a full pipe meanwhile; that thread has ended when this returns.
    void read_during(const std::function<void()>& work);
    SoundDecode(SoundDecode&&) noexcept;
    SoundDecode& operator=(SoundDecode&&) noexcept;
    ~SoundDecode();

private:
    SoundDecode();
    friend AnalysisOutcome analyze_probed_sound(VideoProcessor&, SoundDecode,
                                                const CutInputOutcome&, const AnalysisProgress&);

    std::unique_ptr<SoundEnvelopeBuilder> builder_;
    std::unique_ptr<platform::ChildProcess> child_;
    std::string start_error_;
};

// Reads a decode started before the probe, for the input the probe described.
AnalysisOutcome analyze_probed_sound(VideoProcessor& processor, SoundDecode decode,
                                     const CutInputOutcome& probed,
                                     const AnalysisProgress& on_progress = {});

// The silent periods the detector would report for these settings (threshold and minimum length;
// a minimum below the envelope's shortest exact silence counts as that), to the printed digit.
// With the automatic level: the pauses of the speech found (pauses_of), to the sample.
std::vector<SilentPeriod> find_silent_periods(const SoundAnalysis& analysis,
                                              const SilenceSettings& settings);

// The cut for these settings, as plan_cut plans it from the detector's report: the periods, the
// kept segments with the margins, and the same on the frame grid (on the millisecond grid for
// sound alone); with hand edits, the kept segments are edited before they are snapped.
CutPlan plan_from_analysis(const SoundAnalysis& analysis, const SilenceSettings& settings,
                           const std::vector<PlanOverride>& overrides = {});

// The shortest minimum silence that find_silent_periods() honours exactly, in seconds.
double shortest_exact_silence();

}  // namespace tarnwick
