// Measures the preview's playback without a window: how long after Space the first sound and the
// first picture are there (after the playhead rested, with the start decoded ahead as the window
// does, and with nothing decoded ahead), how long a seek takes to show its picture and sound, and
// whether playing the cut at the pace of a sound device ever waits for the decoders at a joint.
//
//   playback_bench INPUT [RUNS]
//
// The cut is planned at the default settings from the preview's own analysis. Each run picks a
// playhead at random (seeded, so runs are repeatable) and starts a playback there, as Space does;
// a seek replaces a playing playback with one from another random playhead, as a click on the
// timeline does. Prints one line of key=value figures; bench/playback_bench.sh makes the table.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/analysis/sound_analysis.h"
#include "engine/playback/playback_feed.h"
#include "engine/video_processor.h"
#include "platform/process.h"

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

double largest(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

struct Ready {
    double sound_ms = 0.0;
    double picture_ms = 0.0;
};

// Waits until the feed has its first sound and its first picture decoded, timing each from
// `start`.
Ready wait_until_ready(PlaybackFeed& feed, Clock::time_point start) {
    Ready ready;
    feed.wait_for_sound(60s);
    ready.sound_ms = ms_since(start);
    while (feed.picture_at(0) == nullptr && feed.wait_for_picture(0, 60s)) {
    }
    ready.picture_ms = ms_since(start);
    return ready;
}

struct Paced {
    double first_sound_ms = 0.0;
    double first_picture_ms = 0.0;
    int waits = 0;
    double waited_ms = 0.0;
};

// Pulls `seconds` of the feed's sound at a sound device's pace from `start`, 10 ms at a time,
// asking for the picture each time, as the player does; times the first sound and picture and
// counts every wait for the decoders.
Paced play_at_pace(PlaybackFeed& feed, double seconds, Clock::time_point start) {
    Paced paced;
    std::vector<std::int16_t> period(480 * 2);
    std::int64_t played = 0;
    bool have_sound = false;
    bool have_picture = false;
    while (played < static_cast<std::int64_t>(seconds * 48000)) {
        const auto due = start + std::chrono::microseconds(played * 1000000 / 48000);
        std::this_thread::sleep_until(due);
        std::size_t got = feed.read_sound(period.data(), 480);
        if (got < 480) {
            const auto stalled = Clock::now();
            while (got < 480 && !feed.finished()) {
                feed.wait_for_sound(60s);
                got += feed.read_sound(period.data() + got * 2, 480 - got);
            }
            paced.waited_ms += ms_since(stalled);
            ++paced.waits;
        }
        if (!have_sound && got > 0) {
            paced.first_sound_ms = ms_since(start);
            have_sound = true;
        }
        played += static_cast<std::int64_t>(got);
        if (feed.picture_at(played) != nullptr && !have_picture) {
            paced.first_picture_ms = ms_since(start);
            have_picture = true;
        }
        if (feed.finished())
            break;
    }
    return paced;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s INPUT [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string input = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
    VideoProcessor processor([](const std::string&) {});
    const AnalysisOutcome analysed = analyze_sound(processor, input);
    if (!analysed.analysis) {
        std::fprintf(stderr, "analysis failed: %s\n", analysed.error.c_str());
        return 1;
    }
    const CutPlan plan = plan_from_analysis(*analysed.analysis, SilenceSettings{});

    // What starting any ffmpeg costs on this machine at this moment: the floor under every
    // figure below.
    std::vector<double> tool_start;
    for (int i = 0; i < 5; ++i) {
        const auto started = Clock::now();
        platform::run_to_completion({processor.ffmpeg_executable(), "-version"}, 60s);
        tool_start.push_back(ms_since(started));
    }
    const VideoInfo& info = plan.input;
    const PlaybackSource source{processor.ffmpeg_executable(), input,
                                picture_size(info.width, info.height, 640, 360)};
    std::mt19937 random(7);
    std::uniform_real_distribution<double> anywhere(0.0, std::max(0.0, info.duration - 5.0));
    auto feed_from = [&](double seconds) {
        return std::make_unique<PlaybackFeed>(
            source, playback_schedule(plan.frames, info.duration, PlaybackMode::cut, seconds));
    };

    // Space: a playback from a playhead where nothing plays yet.
    std::vector<double> start_sound, start_picture;
    for (int i = 0; i < runs; ++i) {
        const double at = anywhere(random);
        const auto pressed = Clock::now();
        auto feed = feed_from(at);
        const Ready ready = wait_until_ready(*feed, pressed);
        start_sound.push_back(ready.sound_ms);
        start_picture.push_back(ready.picture_ms);
    }

    // A seek: the playing feed is ended (its children killed and reaped) and replaced.
    std::vector<double> seek_sound, seek_picture;
    auto playing = feed_from(anywhere(random));
    wait_until_ready(*playing, Clock::now());
    for (int i = 0; i < runs; ++i) {
        const double at = anywhere(random);
        const auto clicked = Clock::now();
        playing.reset();
        playing = feed_from(at);
        const Ready ready = wait_until_ready(*playing, clicked);
        seek_sound.push_back(ready.sound_ms);
        seek_picture.push_back(ready.picture_ms);
    }
    playing.reset();

    // Space after the playhead rested: the window has decoded the start ahead by then (a feed
    // made ahead). From the press the sound is pulled at a device's pace for 3 s: the first sound
    // is timed, and every wait for the decoders counted (the rest of the cut must start within the
    // second decoded ahead, which opening a long input needs).
    std::vector<double> rested_sound, rested_picture;
    Paced rested_paced;
    for (int i = 0; i < runs; ++i) {
        const double at = anywhere(random);
        std::mutex mutex;
        std::condition_variable arrived;
        PlaybackFeed ahead(
            source, playback_schedule(plan.frames, info.duration, PlaybackMode::cut, at),
            [&] {
                std::lock_guard lock(mutex);
                arrived.notify_all();
            },
            FeedStart::ahead);
        {
            std::unique_lock lock(mutex);
            arrived.wait_for(lock, 60s, [&] { return ahead.start_decoded(); });
        }
        const auto pressed = Clock::now();
        const Paced paced = play_at_pace(ahead, 3.0, pressed);
        rested_sound.push_back(paced.first_sound_ms);
        rested_picture.push_back(paced.first_picture_ms);
        rested_paced.waits += paced.waits;
        rested_paced.waited_ms += paced.waited_ms;
    }

    // Real time: 30 s of the cut pulled at a device's pace; every wait for the decoders (at a
    // joint or anywhere) is counted.
    auto feed = feed_from(anywhere(random));
    wait_until_ready(*feed, Clock::now());  // the start is timed above
    const double play_seconds = std::min(30.0, feed->sound_total() / 48000.0);
    const Paced paced = play_at_pace(*feed, play_seconds, Clock::now());
    const int waits = paced.waits;
    const double waited_ms = paced.waited_ms;
    const std::size_t pieces = feed->schedule().pieces.size();
    feed.reset();

    std::printf(
        "tool_start_ms=%.0f input_seconds=%.1f segments=%zu start_sound_ms=%.0f "
        "start_picture_ms=%.0f "
        "start_picture_max_ms=%.0f seek_sound_ms=%.0f seek_picture_ms=%.0f "
        "seek_picture_max_ms=%.0f realtime_seconds=%.1f realtime_waits=%d realtime_wait_ms=%.0f "
        "pieces=%zu rested_sound_ms=%.1f rested_picture_ms=%.1f rested_picture_max_ms=%.1f "
        "rested_waits=%d rested_wait_ms=%.0f\n",
        median(tool_start), info.duration, plan.frames.segments.size(), median(start_sound),
        median(start_picture), largest(start_picture), median(seek_sound), median(seek_picture),
        largest(seek_picture), play_seconds, waits, waited_ms, pieces, median(rested_sound),
        median(rested_picture), largest(rested_picture), rested_paced.waits,
        rested_paced.waited_ms);
    return 0;
}
