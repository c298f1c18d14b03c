/*
 * Checks that silences found in a stored sound envelope are exactly the ones ffmpeg's
 * silencedetect filter reports for the same sound. The crafted half builds raw samples, feeds them
 * to the envelope builder and to the real filter, and compares the two lists for several settings.
 * The media half generates small videos, analyses each input once, then replans from that one
 * analysis for several settings while plan_cut runs the detector afresh each time. Times are
 * compared for exact equality, so the analysis must also round them as the installed ffmpeg prints
 * them. The last tests cover inputs that are refused and a cancel sent from a second thread.
 */
#include "engine/analysis/sound_analysis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/analysis/sound_envelope.h"
#include "engine/number_text.h"
#include "engine/plan/detector_numbers.h"
#include "engine/plan/silence_planner.h"
#include "engine/render/fast_render.h"
#include "engine/video_processor.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using Samples = std::vector<std::int16_t>;

// Used in failure messages only; an empty list prints as "none" so that a side that found nothing
// is still visible.
std::string describe(const std::vector<SilentPeriod>& periods) {
    std::string text;
    for (const SilentPeriod& p : periods)
        text += "(" + command_number(p.start) + ", " + command_number(p.end) + ") ";
    return text.empty() ? "none" : text;
}

std::string describe(const std::vector<KeepSegment>& segments) {
    std::string text;
    for (const KeepSegment& s : segments)
        text += "(" + command_number(s.start) + ", " + command_number(s.end) + ") ";
    return text.empty() ? "none" : text;
}

// --- Samples made to the sample, against the detector run on the same samples. ---

// A builder of mono 16 kHz sound, sample by sample.
struct Sound {
    // The builder methods append here and return the object, so calls chain in the order in which
    // the sound plays.
    Samples samples;
    // The sign pattern restarts with each call, so loud(1) is the single sample -20000, enough to
    // end a silence at the thresholds used here.
    Sound& loud(int count) {  // a square wave at about -4 dB
        for (int i = 0; i < count; ++i)
            samples.push_back(static_cast<std::int16_t>(i % 2 ? 20000 : -20000));
        return *this;
    }
    // Only the magnitude matters to the threshold: level(9000, 1035) is one silent run at -30 dB,
    // while with 1036 no sample of it is silent.
    Sound& level(int count, int magnitude) {  // alternating +-magnitude
        for (int i = 0; i < count; ++i)
            samples.push_back(static_cast<std::int16_t>(i % 2 ? magnitude : -magnitude));
        return *this;
    }
    Sound& quiet(int count) { return level(count, 0); }
    // The generator's state lives in the object, so a second call continues the sequence instead
    // of repeating it. The shift drops the low bits, which are the least random in this kind of
    // generator. With peak 1035 the remainder is 0 to 2070 and the result -1035 to 1035; the cast
    // to int must come before the subtraction, which would otherwise wrap as unsigned.
    Sound& noise(int count, int peak) {  // uniform in [-peak, peak], the same every run
        for (int i = 0; i < count; ++i) {
            seed = seed * 1103515245u + 12345u;
            samples.push_back(
                static_cast<std::int16_t>(static_cast<int>((seed >> 8) % (2 * peak + 1)) - peak));
        }
        return *this;
    }
    // Quiet until the sound is `length` samples long.
    Sound& quiet_to(std::size_t length) { return quiet(static_cast<int>(length - samples.size())); }
    // Each new Sound starts from the same value, so a case's noise does not depend on the cases
    // built before it.
    std::uint32_t seed = 7;
};

// Turns samples into the analysis that find_silent_periods reads, without a media file or a
// decoder. Only the envelope and the time style are set; the rest keeps its defaults.
SoundAnalysis analysis_of(const Samples& samples, DetectorTimeStyle style) {
    SoundEnvelopeBuilder builder(kDetectorSampleRate);
    // The samples become bytes in the machine's own order. Piece sizes run 1, 4, 13, 40, 121 and
    // so on, between 1 and 4097, so the very first sample is already split; substr shortens the
    // last piece to what is left.
    const std::string bytes(reinterpret_cast<const char*>(samples.data()),
                            samples.size() * sizeof(std::int16_t));
    // Uneven pieces, as a pipe delivers them: a sample may be split between two.
    for (std::size_t at = 0, piece = 1; at < bytes.size();
         at += piece, piece = piece * 3 % 4097 + 1)
        builder.add_bytes(std::string_view(bytes).substr(at, piece));
    SoundAnalysis analysis;
    analysis.envelope = builder.finish();
    analysis.time_style = style;
    return analysis;
}

struct CraftedCase {
    const char* name;
    Sound sound;
};

// At -30 dB the detector's level is 1036 (|x| <= 1035 is silent); at 0.5 s a silence needs 8000
// samples. Block edges lie every 256 samples.
std::vector<CraftedCase> crafted_cases() {
    std::vector<CraftedCase> cases;
    // At -30 dB and 0.5 s the first 9000 samples are a silence and the second 9000 are not,
    // although they differ by one step in magnitude.
    cases.push_back({"one below and at the level",
                     Sound().loud(2000).level(9000, 1035).loud(2000).level(9000, 1036).loud(2000)});
    // One loud sample separates the runs. The 8000-sample run is just long enough at 0.5 and
    // 0.50003 s, and one sample short at 0.50004 s, which needs 8001.
    cases.push_back(
        {"runs of 7999, 8000 and 8001 samples",
         Sound().loud(1000).quiet(7999).loud(1).quiet(8000).loud(1).quiet(8001).loud(1000)});
    cases.push_back({"ends on block edges", [] {
                         Sound s;
                         // Samples 512 to 10751 are quiet, exactly 40 blocks, so this silence both
                         // starts and ends on an edge.
                         s.loud(512).quiet_to(512 + 40 * 256);    // silence from a block's start
                         s.loud(1).quiet_to(512 + 80 * 256 - 1);  // from a block's last sample
                         // This loud sample is number 20991, the last of its block, so the 9000
                         // quiet ones start on the edge at 20992. The single -1100 is just past
                         // the level of 1036 and must end the silence in mid-block at -30 dB; the
                         // 255 samples after it are too few for any of the crafted settings.
                         s.loud(1).quiet(9000).level(1, 1100).quiet(255).loud(300);
                         return s;
                     }()});
    cases.push_back(
        {"silence at the start and at the end", Sound().quiet(9000).loud(3000).level(8500, 300)});
    // Every noise value stays within 1035, so the 20000 samples are one silence at -30 dB; the
    // closing 3000 are too few for 0.5 s.
    cases.push_back({"noise floor just below the level",
                     Sound().loud(4000).noise(20000, 1035).loud(4000).noise(3000, 1035)});
    // Only 10 of the 2081 possible values reach 1036, about one sample in 208, so at -30 dB a run
    // of 8000 practically cannot form. At -26.3 dB the level is near 1586 and the whole stretch is
    // one silence.
    cases.push_back(
        {"noise floor just above the level", Sound().loud(4000).noise(40000, 1040).loud(4000)});
    // At -30 dB the 1200 blips cut the quiet into runs of 5000, below the 8000 needed. At -26.3 dB
    // they count as silent, so the six runs join the first 9000 into 39018 samples. The 5000 blips
    // split the sound at every crafted threshold.
    cases.push_back({"short blips", [] {
                         Sound s;
                         s.loud(3000);
                         for (int i = 0; i < 6; ++i)
                             s.quiet(5000).level(3, 1200);  // too close together
                         for (int i = 0; i < 3; ++i)
                             s.quiet(9000).level(1, 5000);
                         return s.loud(3000);
                     }()});
    // Twelve seconds of noise up to 200 is silent at a level of 327 (-40 dB) but not at 32 (-60
    // dB).
    cases.push_back({"a long silence", Sound().loud(3000).noise(16000 * 12, 200).loud(3000)});
    cases.push_back({"rising and falling between silences", [] {
                         Sound s;
                         for (int burst = 0; burst < 4; ++burst) {
                             s.quiet(8500 + burst * 700);
                             // The magnitude climbs by 12 per sample to 18000 and falls again, so
                             // where a silence ends depends on the threshold. At -30 dB, i = 86
                             // gives 1032, still silent, and i = 87 gives 1044, so the silence
                             // reaches 87 samples into the burst.
                             for (int i = 0; i < 3000; ++i)  // a tone that swells and fades
                                 s.samples.push_back(static_cast<std::int16_t>(
                                     (i < 1500 ? i : 3000 - i) * 12 * ((i / 7) % 2 ? 1 : -1)));
                         }
                         return s;
                     }()});
    return cases;
}

// At 16 kHz the minimum lengths come to 8000, 8000, 8001, 800, 16000 and 3200 samples. The second
// and third differ by 0.16 of a sample before rounding, which checks that both sides round alike.
const SilenceSettings kCraftedSettings[] = {
    {-30.0, 0.5, kLeadMargin, kTailMargin},     {-30.0, 0.50003, kLeadMargin, kTailMargin},
    {-30.0, 0.50004, kLeadMargin, kTailMargin}, {-40.0, 0.05, kLeadMargin, kTailMargin},
    {-26.3, 1.0, kLeadMargin, kTailMargin},     {-60.0, 0.2, kLeadMargin, kTailMargin},
};

TEST(EnvelopeDetectionTest, FindsWhatTheDetectorFindsInTheSameSamples) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    test::TempFolder folder("tarnwick_envelope_");
    // The way silencedetect prints times depends on the ffmpeg version, so the style is read from
    // the very binary that makes the reports below.
    const DetectorTimeStyle style =
        detector_time_style(test::capture("'" + test::real_ffmpeg() + "' -version"));
    for (const CraftedCase& c : crafted_cases()) {
        const fs::path raw = folder / "sound.raw";
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // ffmpeg opens the file.
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.sound.samples.data()),
                   static_cast<std::streamsize>(c.sound.samples.size() * sizeof(std::int16_t)));
        const SoundAnalysis analysis = analysis_of(c.sound.samples, style);
        // A byte lost or counted twice where a sample is split between pieces would show here,
        // before any silence is compared.
        ASSERT_EQ(analysis.envelope.sample_count(),
                  static_cast<std::int64_t>(c.sound.samples.size()));
        for (const SilenceSettings& settings : kCraftedSettings) {
            SCOPED_TRACE(std::string(c.name) + " at " + silencedetect_filter(settings));
            // The raw input options and the aformat filter both state 16 kHz mono s16, so the
            // detector judges the same samples as the envelope. ffmpeg logs to stderr, hence the
            // redirection.
            const std::string report = test::capture(
                "'" + test::real_ffmpeg() + "' -nostdin -f s16le -ar 16000 -ac 1 -i '" +
                raw.string() +
                "' -af aformat=sample_fmts=s16:sample_rates=16000:channel_layouts=mono," +
                silencedetect_filter(settings) + " -f null - 2>&1");
            const std::vector<SilentPeriod> expected = parse_silent_periods(report);
            const std::vector<SilentPeriod> found = find_silent_periods(analysis, settings);
            EXPECT_EQ(found, expected)
                << "envelope: " << describe(found) << "\ndetector: " << describe(expected);
        }
    }
}

TEST(EnvelopeDetectionTest, KeepsNoSamples) {
    // Three minutes of sound with a pause every second stays far below the samples' own size.
    Sound sound;
    // 180 times 16000 samples are 2,880,000, or 5,760,000 bytes. The limit below is then 288,000
    // bytes for the records plus 225,000 for the levels and voicing.
    for (int second = 0; second < 180; ++second)
        sound.noise(12000, 20000).quiet(4000);
    const SoundAnalysis analysis =
        analysis_of(sound.samples, DetectorTimeStyle::significant_digits);
    // The fixed threshold's records take under a twentieth of the samples' bytes; the four band
    // levels and the voicing of the automatic level add five bytes per 64 samples (3.9 %).
    EXPECT_LT(analysis.envelope.memory_bytes(),
              sound.samples.size() * sizeof(std::int16_t) / 20 +
                  5 * sound.samples.size() / SoundEnvelope::kFrame);
    // Each second ends in exactly 4000 quiet samples, so the minimum of 4000 finds one run per
    // second; the noise between them is far too loud to join two.
    EXPECT_EQ(analysis.envelope.silent_runs(silence_level(-30), 4000).size(), 180u);
}

TEST(DetectorNumbersTest, ReadsOptionsAndWritesTimesAsTheDetector) {
    // The level is 32767 * 10^(dB / 20) with the fraction dropped, here 1036.18. Thresholds above
    // 0 dB stay at full scale, as the 12 dB line checks.
    EXPECT_EQ(silence_level(-30), 1036);
    EXPECT_EQ(silence_level(-40), 327);  // 327.67, truncated
    EXPECT_EQ(silence_level(0), 32767);
    EXPECT_EQ(silence_level(12), 32767);
    EXPECT_EQ(silence_samples(0.5, 16000), 8000);
    EXPECT_EQ(silence_samples(0.50003, 16000), 8000);    // 8000.48
    EXPECT_EQ(silence_samples(0.50004, 16000), 8001);    // 8000.64
    EXPECT_EQ(silence_samples(0.1234567, 16000), 1975);  // whole microseconds: 0.123456 s

    EXPECT_EQ(detector_time_style("  libavutil      57. 28.100 / 57. 28.100\n"),
              DetectorTimeStyle::significant_digits);
    EXPECT_EQ(detector_time_style("  libavutil      59.  8.100 / 59.  8.100\n"),
              DetectorTimeStyle::microseconds);
    // Text without a libavutil version falls back to the older style.
    EXPECT_EQ(detector_time_style("no banner"), DetectorTimeStyle::significant_digits);

    // 4000.0000625 s: six significant digits before ffmpeg 7, microseconds since.
    EXPECT_EQ(detector_time(64000001, 16000, DetectorTimeStyle::significant_digits), 4000.0);
    EXPECT_EQ(detector_time(64000018, 16000, DetectorTimeStyle::microseconds), 4000.001125);
    // One sample lasts 62.5 microseconds, and the half is kept: this style is not a plain cut at
    // six decimals.
    EXPECT_EQ(detector_time(1, 16000, DetectorTimeStyle::microseconds), 0.0000625);
    // 63999 / 16000 is 3.9999375, which six significant digits round up to 3.99994.
    EXPECT_EQ(detector_time(63999, 16000, DetectorTimeStyle::significant_digits), 3.99994);
}

// --- Generated media, analysed end to end, against plan_cut and its real detector run. ---

class SoundAnalysisTest : public testing::Test {
protected:
    // A 160x120 video at 30 fps with the given sound expression (t in seconds).
    static void make_input(const fs::path& path, double seconds, const std::string& sound,
                           const std::string& audio_options = "sample_rate=48000") {
        const std::string length = std::to_string(seconds);
        // The single quotes keep commas in the expression from ending the filter, so `sound` must
        // not contain quotes itself. A "|" in it separates channels.
        test::make_media(path, "-f lavfi -i testsrc2=size=160x120:rate=30:duration=" + length +
                                   " -f lavfi -i \"aevalsrc=exprs='" + sound +
                                   "':" + audio_options + ":duration=" + length +
                                   "\" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "
                                   "-shortest");
    }

    // A voice-like sound that is on where `gate` is true.
    static std::string voice(const std::string& gate) {
        // The 4 Hz factor swings between 0.1 and 1, so the voice dips without stopping. The gate
        // is a multiplier, so its terms must not overlap in time, or their sum would raise the
        // volume.
        return "0.3*(sin(2*PI*180*t)+0.5*sin(2*PI*360*t))*(0.55+0.45*sin(2*PI*4*t))*(" + gate + ")";
    }

    // EXPECT is used because ASSERT cannot return from a function with a result; after a failure
    // the caller goes on with an empty analysis.
    SoundAnalysis analyse(const fs::path& input) {
        AnalysisOutcome outcome = analyze_sound(processor_, input.string());
        EXPECT_TRUE(outcome.analysis) << outcome.error;
        return outcome.analysis ? std::move(*outcome.analysis) : SoundAnalysis{};
    }

    // Plans the same cut twice, from the stored analysis and through plan_cut, and compares each
    // stage so that a failure shows where the two part: silences, then segments, then frames.
    void expect_same_plan(const SoundAnalysis& analysis, const fs::path& input,
                          const SilenceSettings& settings) {
        SCOPED_TRACE(silencedetect_filter(settings) + " lead " + command_number(settings.lead) +
                     " tail " + command_number(settings.tail));
        PlanOutcome detected = plan_cut(processor_, input.string(), settings);
        // This leaves only the helper, not the calling test, and guards the uses of the plan
        // below.
        ASSERT_TRUE(detected.plan) << detected.error;
        const CutPlan planned = plan_from_analysis(analysis, settings);
        EXPECT_EQ(planned.silent_periods, detected.plan->silent_periods)
            << "envelope: " << describe(planned.silent_periods)
            << "\ndetector: " << describe(detected.plan->silent_periods);
        EXPECT_EQ(planned.segments, detected.plan->segments)
            << "envelope: " << describe(planned.segments)
            << "\ndetector: " << describe(detected.plan->segments);
        EXPECT_EQ(planned.frames.segments, detected.plan->frames.segments);
        EXPECT_EQ(planned.input.duration, detected.plan->input.duration);
        EXPECT_EQ(planned.frames.fps, detected.plan->frames.fps);
    }

    test::TempFolder folder_{"tarnwick_analysis_"};
    VideoProcessor processor_{[](const std::string&) {}};
};

TEST_F(SoundAnalysisTest, FindsTheDetectorsSilencesInGeneratedMedia) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    struct Case {
        const char* name;
        double seconds;
        std::string sound;
        std::string audio_options;
    };
    // Despite its name, this is 1 while the voice plays and 0 in the pauses of 1.2, 0.3 and 1.5 s.
    // That is why the noise floors below are multiplied by not(...): they sound in the pauses
    // only.
    const std::string pauses = "not(between(t,1.5,2.7)+between(t,4,4.3)+between(t,6,7.5))";
    // -30 dB is an amplitude of 0.0316, so noise peaks of 0.029 and 0.034 lie just either side of
    // it before encoding.
    const Case cases[] = {
        {"talk with pauses, 48 kHz stereo", 9, voice(pauses) + "|" + voice(pauses) + "*0.5",
         "channel_layout=stereo:sample_rate=48000"},
        {"noise floor just below the threshold", 9,
         voice(pauses) + "+0.029*(2*random(0)-1)*not(" + pauses + ")", "sample_rate=44100"},
        {"noise floor just above the threshold", 9,
         voice(pauses) + "+0.034*(2*random(0)-1)*not(" + pauses + ")", "sample_rate=44100"},
        {"short blips in a long silence", 10,
         voice("lt(t,2)+gt(t,8.5)") + "+0.5*between(mod(t,0.7),0,0.004)*between(t,2.5,8)",
         "sample_rate=48000"},
        {"silence at the start and at the end", 8, voice("between(t,1.2,6.1)"),
         "sample_rate=22050"},
    };
    const SilenceSettings settings[] = {
        {}, {-40.0, 0.2, kLeadMargin, kTailMargin}, {-25.0, 1.0, kLeadMargin, kTailMargin}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path input = folder_ / "input.mp4";
        make_input(input, c.seconds, c.sound, c.audio_options);
        const SoundAnalysis analysis = analyse(input);
        for (const SilenceSettings& s : settings)
            expect_same_plan(analysis, input, s);
    }
}

// Every control changes the plan, and each plan is the one the detector's report gives.
TEST_F(SoundAnalysisTest, ReplansForEachControlAsTheDetectorPlans) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    const fs::path input = folder_ / "talk.mp4";
    // The pauses last 1.2, 0.35, 1.5 and, at the end, 1.2 s. The hum of 0.008 is about -42 dB:
    // silent at -30 dB, but heard at -45.
    make_input(input, 12,
               voice("not(between(t,1.5,2.7)+between(t,4,4.35)+between(t,6,7.5)+gt(t,10.8))") +
                   "+0.008*sin(2*PI*50*t)");
    const SoundAnalysis analysis = analyse(input);
    const SilenceSettings base;
    const CutPlan base_plan = plan_from_analysis(analysis, base);
    // The 0.35 s pause is too short for the default minimum, which leaves the 0.3 s setting below
    // something to add.
    ASSERT_EQ(base_plan.silent_periods.size(), 3u) << describe(base_plan.silent_periods);

    struct Change {
        const char* control;
        SilenceSettings settings;
    };
    // Starts from a fresh copy of the defaults, so each entry differs from the base plan by one
    // control only.
    auto with = [&](auto change) {
        SilenceSettings s = base;
        change(s);
        return s;
    };
    const Change changes[] = {
        {"threshold below the hum", with([](SilenceSettings& s) { s.threshold_db = -45; })},
        {"threshold above", with([](SilenceSettings& s) { s.threshold_db = -20; })},
        {"shorter minimum", with([](SilenceSettings& s) { s.min_silence = 0.3; })},
        {"longer minimum", with([](SilenceSettings& s) { s.min_silence = 1.3; })},
        {"no lead", with([](SilenceSettings& s) { s.lead = 0.0; })},
        {"long lead", with([](SilenceSettings& s) { s.lead = 0.4; })},
        {"short tail", with([](SilenceSettings& s) { s.tail = 0.05; })},
        {"long tail", with([](SilenceSettings& s) { s.tail = 0.7; })},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.control);
        const CutPlan plan = plan_from_analysis(analysis, change.settings);
        // Without this, a setting that changed nothing would still pass the comparison with the
        // detector.
        EXPECT_NE(plan.segments, base_plan.segments);
        expect_same_plan(analysis, input, change.settings);
    }
}

// The decode starts beside the probe; an input the probe refuses leaves no ffmpeg running.
TEST_F(SoundAnalysisTest, RefusesInputsItCannotCut) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    const fs::path sound_only = folder_ / "sound.m4a";
    test::make_media(sound_only, "-f lavfi -i sine=duration=1 -c:a aac");
    AnalysisOutcome outcome = analyze_sound(processor_, sound_only.string());
    EXPECT_FALSE(outcome.analysis);
    EXPECT_EQ(outcome.error, "The input has no video stream");
    // Counted right after the call returns, with no wait, so the decoder must be gone by then.
    EXPECT_EQ(test::child_processes_named("ffmpeg"), 0);

    const fs::path text = folder_ / "notes.mp4";
    std::ofstream(text) << "not a video\n";
    outcome = analyze_sound(processor_, text.string());
    EXPECT_FALSE(outcome.analysis);
    // Stopping the decoder after a refusal must not be reported as a cancel by the user.
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_FALSE(outcome.error.empty());
    EXPECT_EQ(test::child_processes_named("ffmpeg"), 0);

    outcome = analyze_sound(processor_, (folder_ / "missing.mp4").string());
    EXPECT_FALSE(outcome.analysis);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_FALSE(outcome.error.empty());
}

// cancel() comes from another thread, as from the window's CANCEL, once progress shows.
TEST(SoundAnalysisConcurrencyTest, CancelFromAnotherThreadStopsTheAnalysis) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    test::TempFolder folder("tarnwick_analysis_cancel_");
    // Ten minutes of PCM sound: a second or more to analyse, long enough to be cut short.
    const fs::path input = folder / "long.mkv";
    test::make_media(input,
                     "-f lavfi -i testsrc2=size=32x32:rate=1:duration=600 -f lavfi -i "
                     "sine=frequency=300:sample_rate=48000:duration=600 -c:v libx264 -preset "
                     "ultrafast -c:a pcm_s16le -shortest");
    VideoProcessor processor([](const std::string&) {});
    // A negative value means no report yet, so a first report at 0 seconds still counts.
    std::atomic<double> first_progress{-1.0};
    std::atomic<double> total{0.0};
    std::atomic<bool> cancel_sent{false};
    std::thread canceller([&] {
        while (first_progress.load() < 0.0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The flag is set after cancel() has returned, so the waiting callback cannot resume
        // before the cancel has taken effect. For this to work, cancel() must return while that
        // callback is still blocked.
        processor.cancel();
        cancel_sent = true;
    });
    // The first report waits until the other thread has cancelled, so a busy machine that
    // starves the canceller cannot let the analysis finish first.
    AnalysisOutcome outcome =
        analyze_sound(processor, input.string(), [&](double seconds, double duration) {
            total = duration;
            // Only the first report waits; any later one passes straight through.
            if (first_progress.load() < 0.0) {
                first_progress = seconds;
                while (!cancel_sent.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    canceller.join();
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(outcome.analysis);
    // The duration is stored before the wait, so it is known even though the analysis was cut
    // short.
    EXPECT_NEAR(total.load(), 600.0, 0.1);
}

}  // namespace
}  // namespace tarnwick
