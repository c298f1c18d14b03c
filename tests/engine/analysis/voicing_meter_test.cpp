#include "engine/analysis/voicing_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/analysis/band_filter.h"

namespace tarnwick {
namespace {

constexpr double kPi = 3.14159265358979;

// A vowel: the first six harmonics of `pitch_hz`, falling by 3 dB each, at `dbfs` peak.
double vowel(double t, double pitch_hz, double dbfs) {
    double x = 0.0;
    for (int k = 1; k <= 6; ++k)
        x += std::pow(10.0, -3.0 * (k - 1) / 20.0) * std::sin(2 * kPi * pitch_hz * k * t + k);
    return 32767.0 * std::pow(10.0, dbfs / 20.0) * x / 3.3;
}

struct Noise {
    std::uint32_t seed = 9;
    double operator()(double dbfs) {
        seed = seed * 1103515245u + 12345u;
        const double uniform = static_cast<double>((seed >> 8) % 20001) / 10000.0 - 1.0;
        return 32767.0 * std::pow(10.0, dbfs / 20.0) * uniform;
    }
};

// The meter's value for each frame of `samples` at `rate`: frames of 4 ms unless given. Samples
// after the last whole frame are left out, or, with `shorter_last`, make a last frame of their
// own.
std::vector<int> voicing_of(const std::vector<double>& samples, int rate, int frame = 0,
                            bool shorter_last = false) {
    if (frame == 0)
        frame = rate / 250;
    VoicingMeter meter(rate, frame);
    std::vector<int> values;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        meter.add(samples[i]);
        if ((i + 1) % static_cast<std::size_t>(frame) == 0 ||
            (shorter_last && i + 1 == samples.size()))
            values.push_back(meter.close_frame());
    }
    return values;
}

// The same, worked out afresh for every frame from the samples the meter keeps: those among the
// last 32 ms of input in whole frames (the frames that make it up, or as many samples when the
// last frame is shorter).
std::vector<int> voicing_by_hand(const std::vector<double>& samples, int rate, int frame,
                                 bool shorter_last = false) {
    const int step = std::max(1, rate / 4000);
    const double kept_rate = static_cast<double>(rate) / step;
    const auto window_frames =
        static_cast<std::size_t>(std::max(1L, std::lround(0.032 * rate / frame)));
    const std::size_t span = window_frames * static_cast<std::size_t>(frame);
    const int shortest = static_cast<int>(std::floor(kept_rate / 400));
    const int longest = static_cast<int>(std::ceil(kept_rate / 80));
    std::vector<double> kept;
    std::vector<std::size_t> kept_at;  // the input sample each one was
    std::vector<int> values;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if ((i + 1) % static_cast<std::size_t>(step) == 0) {
            kept.push_back(samples[i]);
            kept_at.push_back(i);
        }
        if ((i + 1) % static_cast<std::size_t>(frame) != 0 &&
            !(shorter_last && i + 1 == samples.size()))
            continue;
        if (i + 1 < span) {
            values.push_back(0);
            continue;
        }
        const auto start = static_cast<std::size_t>(
            std::lower_bound(kept_at.begin(), kept_at.end(), i + 1 - span) - kept_at.begin());
        if (start < static_cast<std::size_t>(longest)) {
            values.push_back(0);
            continue;
        }
        const auto window = static_cast<int>(kept.size() - start);
        const double* now = kept.data() + start;
        double energy = 0.0;
        for (int j = 0; j < window; ++j)
            energy += now[j] * now[j];
        // Under -110 dBFS a window has no pitch.
        const double least = window * std::pow(32768.0 * std::pow(10.0, -110.0 / 20.0), 2);
        double best = 0.0;
        for (int lag = shortest; lag <= longest; ++lag) {
            double product = 0.0;
            double lagged = 0.0;
            for (int j = 0; j < window; ++j) {
                product += now[j] * now[j - lag];
                lagged += now[j - lag] * now[j - lag];
            }
            if (product > 0.0 && energy > least && lagged > least)
                best = std::max(best, product / std::sqrt(energy * lagged));
        }
        values.push_back(static_cast<int>(std::lround(std::min(best, 1.0) * 255)));
    }
    return values;
}

TEST(VoicingMeterTest, AVoiceRepeatsAtItsPitchAndNoiseDoesNot) {
    struct Case {
        const char* name;
        double pitch_hz;  // 0: noise alone
        double voice_dbfs, noise_dbfs;
        int lowest, highest;  // of the frames' voicing, 0 to 255
    };
    const Case cases[] = {
        {"a deep voice's vowel", 85, -20, -90, 240, 255},
        {"a man's vowel", 110, -20, -90, 240, 255},
        {"a woman's vowel", 230, -20, -90, 240, 255},
        {"a child's vowel", 380, -20, -90, 235, 255},
        {"a vowel 20 dB over noise", 150, -20, -40, 215, 255},
        {"noise", 0, -90, -30, 0, 153},
    };
    for (const int rate : {8000, 16000, 44100, 48000}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rate) + " Hz");
            Noise noise;
            std::vector<double> samples;
            for (int i = 0; i < rate; ++i) {
                const double t = static_cast<double>(i) / rate;
                samples.push_back((c.pitch_hz > 0 ? vowel(t, c.pitch_hz, c.voice_dbfs) : 0.0) +
                                  noise(c.noise_dbfs));
            }
            const std::vector<int> values = voicing_of(samples, rate);
            ASSERT_EQ(values.size(), 250u);
            // The first 45 ms have no window yet.
            EXPECT_EQ(values[0], 0);
            const auto [lowest, highest] = std::minmax_element(values.begin() + 20, values.end());
            EXPECT_GE(*lowest, c.lowest);
            EXPECT_LE(*highest, c.highest);
        }
    }
}

TEST(VoicingMeterTest, NoiseInTheVoicedBandStaysUnderAVoicesPitch) {
    // What the envelope feeds it: the voiced band (the 200 Hz high-pass, then the split filter's
    // first lane) of white noise and of a rumble-like noise (white noise through a one-pole
    // low-pass at about 100 Hz), 20 s.
    for (const bool rumble : {false, true}) {
        SCOPED_TRACE(rumble ? "rumble" : "white");
        Noise noise;
        BandFilter band(16000, 200.0);
        SplitFilter split(16000);
        std::vector<double> samples;
        double low = 0.0;
        for (int i = 0; i < 16000 * 20; ++i) {
            const double x = noise(-20);
            low += 0.04 * (x - low);
            samples.push_back(split.process(band.process(rumble ? low * 8 : x).first()).first());
        }
        std::vector<int> values = voicing_of(samples, 16000);
        values.erase(values.begin(), values.begin() + 20);
        std::sort(values.begin(), values.end());
        // A frame at a pitch (0.6) is rare: under 1 % of the frames.
        EXPECT_LT(values[values.size() * 99 / 100], 153);
        EXPECT_LT(values[values.size() / 2], 100);
    }
}

TEST(VoicingMeterTest, ItsRunningSumsGiveWhatTheWholeWindowGives) {
    // Loud noise, a gliding vowel, digital silence, a vowel 90 dB under the noise, then 20 s of
    // vowels and noise by turns (past the sums' recount), at two rates in frames of 4 ms, and in
    // the envelope's frames of 64 samples, which at 44.1 kHz hold five or six kept samples each.
    struct Case {
        int rate, frame;
    };
    for (const Case c : {Case{16000, 64}, Case{44100, 176}, Case{44100, 64}}) {
        const int rate = c.rate;
        SCOPED_TRACE(std::to_string(rate) + " Hz, frames of " + std::to_string(c.frame));
        Noise noise;
        std::vector<double> samples;
        auto add = [&](double seconds, auto sample) {
            const auto start = samples.size();
            for (int i = 0; i < static_cast<int>(seconds * rate); ++i)
                samples.push_back(sample(static_cast<double>(start + i) / rate));
        };
        add(1.0, [&](double) { return noise(-1); });
        add(1.0, [&](double t) { return vowel(t, 100 + 150 * (t - 1.0), -6); });
        add(0.5, [](double) { return 0.0; });
        add(0.5, [&](double t) { return vowel(t, 180, -90); });
        for (int turn = 0; turn < 20; ++turn) {
            add(0.5, [&](double t) { return vowel(t, 140, -12) + noise(-50); });
            add(0.5, [&](double) { return noise(-6); });
        }
        const std::vector<int> values = voicing_of(samples, rate, c.frame);
        const std::vector<int> by_hand = voicing_by_hand(samples, rate, c.frame);
        ASSERT_EQ(values.size(), by_hand.size());
        int worst = 0;
        for (std::size_t i = 0; i < values.size(); ++i)
            worst = std::max(worst, std::abs(values[i] - by_hand[i]));
        EXPECT_LE(worst, 1);
        // The silence reads as none, and the quiet vowel after it as a vowel.
        const double frames_per_second = static_cast<double>(rate) / c.frame;
        EXPECT_EQ(values[static_cast<std::size_t>(2.3 * frames_per_second)], 0);
        EXPECT_GE(values[static_cast<std::size_t>(2.8 * frames_per_second)], 240);
    }
}

TEST(VoicingMeterTest, ALastFrameShorterThanTheOthersStillHas32msBehindIt) {
    // A sound seldom ends with a whole frame. Its last frame's window reaches back into the frame
    // before the window's first, as far as the frames' 32 ms: noise, or a vowel in noise, at the
    // end of a second, at rates whose frames hold a whole number of kept samples and one whose
    // frames do not.
    struct Case {
        int rate, frame, last;  // `last`: the input samples of the last frame
    };
    const Case cases[] = {{16000, 64, 1},  {16000, 64, 17},  {16000, 64, 40}, {16000, 64, 63},
                          {8000, 64, 30},  {44100, 64, 1},   {44100, 64, 29}, {44100, 64, 62},
                          {48000, 64, 50}, {44100, 176, 100}};
    for (const Case& c : cases) {
        for (const bool voiced : {false, true}) {
            SCOPED_TRACE(std::to_string(c.rate) + " Hz, frames of " + std::to_string(c.frame) +
                         ", the last of " + std::to_string(c.last) + (voiced ? ", a vowel" : ""));
            Noise noise;
            std::vector<double> samples;
            const int whole = c.rate / c.frame * c.frame;
            for (int i = 0; i < whole + c.last; ++i) {
                const double t = static_cast<double>(i) / c.rate;
                samples.push_back(noise(-6) + (voiced ? vowel(t, 130 + 60 * t, 0) : 0.0));
            }
            const std::vector<int> values = voicing_of(samples, c.rate, c.frame, true);
            const std::vector<int> by_hand = voicing_by_hand(samples, c.rate, c.frame, true);
            ASSERT_EQ(values.size(), static_cast<std::size_t>(whole / c.frame + 1));
            ASSERT_EQ(by_hand.size(), values.size());
            EXPECT_NEAR(values.back(), by_hand.back(), 1);
        }
    }
}

}  // namespace
}  // namespace tarnwick
