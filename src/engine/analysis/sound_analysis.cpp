/*
 * Decodes an input's sound through an ffmpeg child, reduces it to an envelope with the speech
 * found in it, and plans cuts from that result alone. SoundDecode::start launches the child, whose
 * output bytes feed a SoundEnvelopeBuilder; read_during keeps that pipe moving while the probe
 * runs. analyze_probed_sound then waits for the child to end, closes the envelope and places it on
 * ffmpeg's timeline. From there find_silent_periods and plan_from_analysis read only the finished
 * SoundAnalysis, so new settings need no further decode.
 */
#include "engine/analysis/sound_analysis.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>

#include "engine/command_text.h"
#include "engine/media_path_argument.h"
#include "engine/probe/cut_input.h"
#include "engine/progress_runner.h"
#include "engine/video_processor.h"
#include "platform/process.h"
#include "platform/utf8_path.h"

namespace tarnwick {

namespace {

// The conversion in front of the silence detector: the same constraints give the same automatic
// resampler, so the samples are the ones the detector sees.
const std::string kDetectorFormat =
    "aformat=sample_fmts=s16:sample_rates=16000:channel_layouts=mono";

// The outcome of `work`, or of the exception it throws.
template <typename Work>
AnalysisOutcome caught(Work&& work) {
    // Callers get failures as an outcome: a std::exception thrown anywhere in `work`, including
    // one carried over from the reading thread, becomes its error text. Other thrown types pass
    // through.
    try {
        return work();
    } catch (const std::exception& error) {
        AnalysisOutcome outcome;
        outcome.error = std::string("Error: ") + error.what();
        return outcome;
    }
}

}  // namespace

double SoundAnalysis::sound_end() const {
    // An envelope without a rate falls back to the detector's, which keeps the division below from
    // being by zero. With first_tick 800 and 16000 samples at 16000 Hz, the sound ends at 16800 /
    // 16000 = 1.05 s.
    const int rate = envelope.sample_rate() > 0 ? envelope.sample_rate() : kDetectorSampleRate;
    return static_cast<double>(first_tick + envelope.sample_count()) / rate;
}

double SoundAnalysis::sound_start() const {
    const int rate = envelope.sample_rate() > 0 ? envelope.sample_rate() : kDetectorSampleRate;
    return static_cast<double>(first_tick) / rate;
}

// first_tick, time_style and frame_rate keep their defaults here; a caller that knows them sets
// them afterwards. The speech is counted in frames of the envelope, so a later first_tick does not
// invalidate it.
SoundAnalysis analysis_of(VideoInfo input, SoundEnvelope envelope) {
    SoundAnalysis analysis;
    analysis.input = input;
    analysis.envelope = std::move(envelope);
    analysis.speech =
        detect_speech(analysis.envelope.band_levels(), analysis.envelope.voice_levels(),
                      analysis.envelope.hiss_levels(), analysis.envelope.voicing(),
                      analysis.envelope.low_levels());
    return analysis;
}

AnalysisOutcome analyze_sound(VideoProcessor& processor, const std::string& input_path,
                              const AnalysisProgress& on_progress) {
    return caught([&]() -> AnalysisOutcome {
        AnalysisOutcome outcome;
        // A missing file starts no decode: the probe says what is wrong with it.
        std::optional<SoundDecode> decode;
        std::error_code ec;
        // With `ec` a failed existence check gives false and does not throw, so the probe still
        // runs and decides.
        if (std::filesystem::exists(platform::path_from_utf8(input_path), ec))
            decode.emplace(SoundDecode::start(processor, input_path));
        CutInputOutcome probed;
        auto probe = [&] { probed = probe_cut_input(processor, input_path); };
        if (decode)
            decode->read_during(probe);
        else
            probe();
        // Returning here destroys a decode already under way, and its child with it.
        if (pass_on_failure(probed, outcome))
            return outcome;
        // The timeline is drawn and cut on the picture's frame grid.
        if (!probed.info->has_video) {
            outcome.error = "The input has no video stream";
            return outcome;
        }
        // Reached without a decode when the check above said no but the probe succeeded all the
        // same; the sound is then read only after the probe.
        if (!decode)
            decode.emplace(SoundDecode::start(processor, input_path));
        return analyze_probed_sound(processor, std::move(*decode), probed, on_progress);
    });
}

AnalysisOutcome analyze_probed_sound(VideoProcessor& processor, const std::string& input_path,
                                     const CutInputOutcome& probed,
                                     const AnalysisProgress& on_progress) {
    return caught([&]() -> AnalysisOutcome {
        AnalysisOutcome outcome;
        // Tested before the decode is started, so a failed probe costs no ffmpeg process. The
        // overload called below tests it again for its other callers.
        if (pass_on_failure(probed, outcome))
            return outcome;
        return analyze_probed_sound(processor, SoundDecode::start(processor, input_path), probed,
                                    on_progress);
    });
}

// These are defaulted here and not in the header because the header only forward-declares
// ChildProcess, and a unique_ptr needs the complete type to delete it.
SoundDecode::SoundDecode() = default;
SoundDecode::SoundDecode(SoundDecode&&) noexcept = default;
SoundDecode& SoundDecode::operator=(SoundDecode&&) noexcept = default;
SoundDecode::~SoundDecode() = default;

SoundDecode SoundDecode::start(VideoProcessor& processor, const std::string& input_path) {
    // The samples go to standard output in full buffers (by default a pipe gets one write per
    // packet of a few hundred samples, which costs more than the decoding); the progress reports
    // go to standard error, where the last one tells where the sound ends on ffmpeg's timeline.
    const std::vector<std::string> cmd = {processor.ffmpeg_executable(),
                                          "-nostdin",
                                          "-i",
                                          media_path_argument(input_path),
                                          "-vn",
                                          "-af",
                                          kDetectorFormat,
                                          "-f",
                                          "s16le",
                                          "-flush_packets",
                                          "0",
                                          "-progress",
                                          "pipe:2",
                                          "-nostats",
                                          "pipe:1"};
    processor.log("Running: " + command_line_text(cmd));
    SoundDecode decode;
    // On the heap because the child's callback holds a plain pointer to it: moving the SoundDecode
    // moves the owner and leaves the builder where it is. child_ is declared after builder_, so on
    // destruction the child goes first.
    decode.builder_ = std::make_unique<SoundEnvelopeBuilder>(kDetectorSampleRate);
    auto started = platform::ChildProcess::start(
        cmd, platform::OutputMode::capture,
        [builder = decode.builder_.get()](std::string_view bytes) { builder->add_bytes(bytes); });
    // A child that did not start is no exception here: the message waits in start_error_ until
    // analyze_probed_sound finds child_ empty.
    if (!started.child) {
        processor.log("Command execution error: " + started.error.message);
        decode.start_error_ = "Failed to analyze audio: " + started.error.message;
    }
    decode.child_ = std::move(started.child);
    return decode;
}

void SoundDecode::read_during(const std::function<void()>& work) {
    // `work` must run even without a child, since the caller relies on its result.
    if (!child_) {
        work();
        return;
    }
    platform::ChildProcess& child = *child_;
    std::exception_ptr failure;
    {
        // Short slices, so that the reading stops soon after `work` is done.
        std::jthread reader([&child, &failure](std::stop_token stop) {
            // An exception leaving a thread's function would end the whole program, so it is
            // carried over to the calling thread.
            try {
                while (!stop.stop_requested() && !child.wait_for(std::chrono::milliseconds(5))) {
                }
            } catch (...) {
                failure = std::current_exception();
            }
        });
        // The end of this scope asks the reader to stop and joins it, also when `work` throws.
        // `child` and `failure` are declared outside, so they outlive the thread.
        work();
    }
    // Read only after the join, so the two threads never touch it at once.
    if (failure)
        std::rethrow_exception(failure);
}

AnalysisOutcome analyze_probed_sound(VideoProcessor& processor, SoundDecode decode,
                                     const CutInputOutcome& probed,
                                     const AnalysisProgress& on_progress) {
    return caught([&]() -> AnalysisOutcome {
        AnalysisOutcome outcome;
        if (pass_on_failure(probed, outcome))
            return outcome;
        // After the probe's own failure, which takes precedence over a child that could not start.
        if (!decode.child_) {
            outcome.error = decode.start_error_;
            return outcome;
        }
        platform::ChildProcess& child = *decode.child_;
        SoundEnvelopeBuilder& builder = *decode.builder_;
        const ChildEnd end = wait_honouring_cancel(processor, child, [&] {
            if (on_progress)
                on_progress(static_cast<double>(builder.samples_seen()) / kDetectorSampleRate,
                            probed.info->duration);
        });
        // Tested before the exit status, so that a child ended by the cancellation is not reported
        // as a failed analysis. The second test catches a request that the wait itself did not act
        // on.
        if (end.cancelled || processor.is_cancel_requested()) {
            outcome.cancelled = true;
            return outcome;
        }
        const std::string report = child.stderr_text();
        if (end.status != 0) {
            outcome.error = "Failed to analyze audio: " + last_output_line(report);
            return outcome;
        }

        // finish() closes the last partial frame and block and resets the builder, so it may run
        // only once the child has delivered everything.
        SoundAnalysis analysis = analysis_of(*probed.info, builder.finish());
        analysis.frame_rate = probed.frame_rate;
        analysis.time_style = detector_time_style(report);
        const double end_seconds = last_progress_seconds(report);
        if (end_seconds >= 0.0) {
            // The start is counted back from the end: an end at 10.05 s is tick 160800, and with
            // 160000 samples read the first one lies at tick 800, or 0.05 s. A negative end leaves
            // first_tick at 0.
            analysis.first_tick =
                std::llround(end_seconds * kDetectorSampleRate) - analysis.envelope.sample_count();
        }
        outcome.analysis = std::move(analysis);
        return outcome;
    });
}

namespace {

// The pauses of the speech found, in seconds on ffmpeg's timeline.
std::vector<SilentPeriod> speech_pauses(const SoundAnalysis& analysis, double min_silence) {
    const SoundEnvelope& envelope = analysis.envelope;
    const double rate = envelope.sample_rate();
    const double frame_seconds = SoundEnvelope::kFrame / rate;
    // Rounded up, so no pause shorter than the minimum passes: 125.2 frames ask for 126. The small
    // subtraction keeps a division that lands a hair above 125 from asking for 126.
    const auto min_frames =
        static_cast<std::int64_t>(std::ceil(min_silence / frame_seconds - 1e-9));
    std::vector<SilentPeriod> periods;
    auto seconds = [&](std::int64_t frame) {
        // The last frame may be partly filled; without the limit a pause reaching it would end
        // after the sound does.
        const std::int64_t sample =
            std::min(frame * SoundEnvelope::kFrame, envelope.sample_count());
        return static_cast<double>(analysis.first_tick + sample) / rate;
    };
    // A minimum of 0 s comes out as 0 frames and is raised to one.
    for (const FrameSpan& pause : pauses_of(analysis.speech, std::max<std::int64_t>(min_frames, 1)))
        periods.push_back({seconds(pause.begin), seconds(pause.end)});
    return periods;
}

}  // namespace

std::vector<SilentPeriod> find_silent_periods(const SoundAnalysis& analysis,
                                              const SilenceSettings& settings) {
    // The automatic level leaves threshold_db unused.
    if (settings.automatic)
        return speech_pauses(analysis, settings.min_silence);
    const SoundEnvelope& envelope = analysis.envelope;
    const int rate = envelope.sample_rate();
    std::vector<SilentPeriod> periods;
    for (const SampleSpan& run : envelope.silent_runs(
             silence_level(settings.threshold_db), silence_samples(settings.min_silence, rate))) {
        // A run's end is one past its last silent sample, so a run from 16000 to 24000 with
        // first_tick 0 spans 1.0 to 1.5 s.
        periods.push_back(
            {detector_time(analysis.first_tick + run.begin, rate, analysis.time_style),
             detector_time(analysis.first_tick + run.end, rate, analysis.time_style)});
    }
    return periods;
}

CutPlan plan_from_analysis(const SoundAnalysis& analysis, const SilenceSettings& settings,
                           const std::vector<PlanOverride>& overrides) {
    CutPlan plan;
    plan.input = analysis.input;
    plan.silent_periods = find_silent_periods(analysis, settings);
    if (settings.automatic)
        plan.levels = analysis.speech.levels;
    const double sound_end = analysis.sound_end();
    const double length = plan.input.has_video ? plan.input.duration
                                               : sound_only_length(plan.input.duration, sound_end);
    // The margins come first, then the hand edits, and snapping last, so edited edges land on the
    // grid too.
    plan.segments =
        apply_overrides(plan_keep_segments(plan.silent_periods, length, settings.lead,
                                           settings.tail, sound_end, analysis.sound_start()),
                        overrides, length);
    plan.overrides = overrides;
    // Sound alone has no frame grid, so neither fps nor frame_rate is consulted.
    if (!plan.input.has_video) {
        plan.frames = snap_sound_only(plan.segments);
        return plan;
    }
    plan.frames = snap_to_frames(plan.segments, plan.input.fps);
    // Replaces only the recorded rate; the segments stay as snapped with input.fps.
    if (analysis.frame_rate.known())
        plan.frames.frame_rate = analysis.frame_rate;
    return plan;
}

// silent_runs() raises any shorter minimum to this length. The automatic level does not go through
// it and has a floor of one frame instead.
double shortest_exact_silence() {
    return static_cast<double>(SoundEnvelope::shortest_silence()) / kDetectorSampleRate;
}

}  // namespace tarnwick
