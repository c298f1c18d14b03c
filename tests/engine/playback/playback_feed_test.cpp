#include "engine/playback/playback_feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "engine/render/fast_render.h"
#include "engine/video_processor.h"
#include "support/counter_media.h"
#include "support/test_support.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits far longer than any decode on a busy machine takes: only a hang runs into it.
constexpr auto kPatience = 60s;

// Clicks for tone_with_clicks: one close to each joint the cut makes, and two between.
const std::vector<double> kClicks = {0.5, 1.15, 2.22, 2.95, 3.82, 5.0};

// How well two sounds agree around `at` seconds (±0.3 s: a joint lies in the margins' quiet, so
// the window reaches the sound on both sides): the best normalised correlation within a lag of
// `max_lag` samples, and that lag.
struct Agreement {
    double correlation = 0.0;
    int lag = 0;
};
Agreement agreement(const std::vector<float>& a, const std::vector<float>& b, double at,
                    int max_lag) {
    Agreement best;
    const auto from = static_cast<long>((at - 0.3) * 48000);
    const auto to = static_cast<long>((at + 0.3) * 48000);
    for (int lag = -max_lag; lag <= max_lag; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (long i = std::max(from, 0L); i < to; ++i) {
            const long j = i + lag;
            if (i >= static_cast<long>(a.size()) || j < 0 || j >= static_cast<long>(b.size()))
                continue;
            ab += a[i] * b[j];
            aa += a[i] * a[i];
            bb += b[j] * b[j];
        }
        const double correlation = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
        if (correlation > best.correlation)
            best = {correlation, lag};
    }
    return best;
}

// What a playback gives: its sound, and at the middle of each output frame the picture it shows
// (the frame number the feed names it and the number the picture itself shows).
struct Played {
    std::vector<std::int16_t> sound;
    std::vector<std::int64_t> frames;
    std::vector<int> pictures;
};

// Plays the whole feed as a player does: the sound pulled in 10 ms pieces, the picture asked for
// at the sound's position once per output frame.
Played play(PlaybackFeed& feed, double fps) {
    Played played;
    std::vector<std::int16_t> block(480 * 2);
    std::int64_t next_frame = 0;
    while (!feed.finished()) {
        const std::size_t got = feed.read_sound(block.data(), 480);
        if (got == 0) {
            if (!feed.wait_for_sound(kPatience)) {
                ADD_FAILURE() << "no sound came: " << feed.error();
                break;
            }
            continue;
        }
        played.sound.insert(played.sound.end(), block.begin(), block.begin() + got * 2);
        const auto heard = static_cast<std::int64_t>(played.sound.size() / 2);
        for (;;) {
            const auto at = std::llround((next_frame + 0.5) / fps * 48000);
            if (at >= heard || at >= feed.sound_total())
                break;
            const PlaybackPicture* picture = feed.picture_at(at);
            while (picture == nullptr || picture->frame != feed.step_at(at)) {
                if (!feed.wait_for_picture(at, kPatience)) {
                    ADD_FAILURE() << "no picture came: " << feed.error();
                    return played;
                }
                picture = feed.picture_at(at);
            }
            played.frames.push_back(picture->frame);
            played.pictures.push_back(counter_value(picture->pixels.data(), picture->size.width,
                                                    picture->size.height, 4));
            ++next_frame;
        }
    }
    return played;
}

struct RateCase {
    std::string name;
    std::string rate;  // as ffmpeg takes it
};

void PrintTo(const RateCase& c, std::ostream* out) {
    *out << c.rate << " fps";
}

class PlaybackFeedTest : public testing::TestWithParam<RateCase> {};

// What the feed plays is what the fast render writes: the same frames at the same places, and
// around every joint the same sound, each click where the plan puts it.
TEST_P(PlaybackFeedTest, PlaysTheCutAsTheRenderWritesIt) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    TempFolder temp("tarnwick_playback_");
    const fs::path input = temp / "counter clicks.mp4";
    make_counter_video(input, GetParam().rate, 6, tone_with_clicks(kClicks));
    VideoProcessor processor([](const std::string&) {});
    const PlanOutcome planned = plan_cut(processor, input.string(), SilenceSettings{});
    ASSERT_TRUE(planned.plan) << planned.error;
    const RenderPlan& frames = planned.plan->frames;
    ASSERT_EQ(frames.segments.size(), 3u);
    const fs::path rendered = temp / "fast.mp4";
    const RenderOutcome render = render_fast(processor, input.string(), rendered.string(), frames);
    ASSERT_TRUE(render.success) << render.message;

    const PlaybackSource source{processor.ffmpeg_executable(), input.string(),
                                picture_size(160, 120, 640, 360)};
    PlaybackFeed feed(
        source, playback_schedule(frames, planned.plan->input.duration, PlaybackMode::cut, 0.0));
    const Played played = play(feed, frames.fps);
    EXPECT_EQ(feed.error(), "");

    // The pictures: every output frame shows the frame the render shows there.
    const std::vector<int> render_frames = shown_frames(rendered);
    ASSERT_EQ(static_cast<std::int64_t>(render_frames.size()), frames.total_frames());
    ASSERT_EQ(played.frames.size(), render_frames.size());
    for (std::size_t k = 0; k < render_frames.size(); ++k) {
        ASSERT_EQ(played.frames[k], render_frames[k]) << "output frame " << k;
        ASSERT_EQ(played.pictures[k], render_frames[k]) << "output frame " << k;
    }

    // The sound lasts the cut's frames to the sample.
    EXPECT_EQ(static_cast<std::int64_t>(played.sound.size() / 2), feed.sound_total());
    EXPECT_NEAR(feed.sound_total() / 48000.0, frames.duration(), 1.0 / 48000);

    // Each click lands where the plan puts it, within a frame, in the playback and the render.
    std::vector<double> predicted;
    double placed = 0.0;
    for (const FrameSegment& segment : frames.segments) {
        const double start = frames.time_of(segment.first_frame);
        const double end = frames.time_of(segment.end_frame);
        for (double click : kClicks) {
            if (click >= start && click < end)
                predicted.push_back(placed + click - start);
        }
        placed += end - start;
    }
    ASSERT_EQ(predicted.size(), kClicks.size());
    const std::vector<float> heard = mono_of(played.sound);
    const std::vector<float> written = decoded_sound(rendered);
    const std::vector<double> heard_clicks = click_starts(heard);
    const std::vector<double> written_clicks = click_starts(written);
    ASSERT_EQ(heard_clicks.size(), predicted.size());
    ASSERT_EQ(written_clicks.size(), predicted.size());
    for (std::size_t i = 0; i < predicted.size(); ++i) {
        EXPECT_NEAR(heard_clicks[i], predicted[i], frames.frame_duration()) << "click " << i;
        EXPECT_NEAR(heard_clicks[i], written_clicks[i], frames.frame_duration()) << "click " << i;
    }

    // Around each joint the playback's sound is the render's, in step to the millisecond.
    placed = 0.0;
    for (std::size_t i = 0; i + 1 < frames.segments.size(); ++i) {
        placed += frames.time_of(frames.segments[i].end_frame - frames.segments[i].first_frame);
        const Agreement near_joint = agreement(heard, written, placed, 48);
        EXPECT_GT(near_joint.correlation, 0.95) << "joint " << i;
        EXPECT_LE(std::abs(near_joint.lag), 48) << "joint " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, PlaybackFeedTest,
                         testing::Values(RateCase{"Thirty", "30"}, RateCase{"TwentyFive", "25"},
                                         RateCase{"Ntsc", "30000/1001"}),
                         [](const testing::TestParamInfo<RateCase>& info) {
                             return info.param.name;
                         });

class PlaybackFeedPlacesTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        shared_ = new TempFolder("tarnwick_playback_places_");
        make_counter_video(shared_->path() / "counter.mp4", "30", 6, tone_with_clicks(kClicks));
    }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    static fs::path input() { return shared_->path() / "counter.mp4"; }

    // A cut of the test input close to the one plan_cut makes: 0-1.4 s, 2.13-3.2 s, 3.73-6 s.
    static RenderPlan plan() {
        RenderPlan plan;
        plan.fps = 30.0;
        plan.segments = {{0, 42}, {64, 96}, {112, 180}};
        return plan;
    }

    PlaybackSource source() const {
        return {processor_.ffmpeg_executable(), input().string(), picture_size(160, 120, 640, 360)};
    }

    static TempFolder* shared_;
    VideoProcessor processor_{[](const std::string&) {}};
};

TempFolder* PlaybackFeedPlacesTest::shared_ = nullptr;

// From a playhead in a removed stretch the cut goes on at the next segment; the original plays
// the stretch, frame by frame.
TEST_F(PlaybackFeedPlacesTest, StartsWhereThePlayheadIs) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    struct Case {
        const char* name;
        PlaybackMode mode;
        double from;
        std::int64_t first_frame;
        std::int64_t frames;
    };
    for (const Case& c :
         {Case{"cut, in a removed stretch", PlaybackMode::cut, 1.8, 64, 32 + 68},
          Case{"cut, inside a segment", PlaybackMode::cut, 4.0, 120, 60},
          Case{"original, in a removed stretch", PlaybackMode::original, 1.8, 54, 126}}) {
        SCOPED_TRACE(c.name);
        PlaybackFeed feed(source(), playback_schedule(plan(), 6.0, c.mode, c.from));
        const Played played = play(feed, 30.0);
        ASSERT_EQ(static_cast<std::int64_t>(played.frames.size()), c.frames);
        EXPECT_EQ(played.frames.front(), c.first_frame);
        EXPECT_EQ(played.pictures.front(), c.first_frame);
        EXPECT_EQ(played.pictures.back(), played.frames.back());
        EXPECT_EQ(static_cast<std::int64_t>(played.sound.size() / 2), c.frames * 1600);
        EXPECT_NEAR(feed.input_time_at(0), c.first_frame / 30.0, 1e-9);
    }
}

// A paused playhead shows the frame under it, decoded on its own.
TEST_F(PlaybackFeedPlacesTest, GrabsTheFrameUnderAPausedPlayhead) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    for (std::int64_t frame : {0, 1, 77, 179}) {
        PictureGrab grab(source(), 30.0, frame);
        ASSERT_TRUE(grab.wait(kPatience));
        const PlaybackPicture* picture = grab.picture();
        ASSERT_NE(picture, nullptr) << frame;
        EXPECT_EQ(picture->frame, frame);
        EXPECT_EQ(counter_value(picture->pixels.data(), 160, 120, 4), frame);
    }
}

// Stopping mid-play (destroying the feed) ends and reaps every decoder at once.
TEST_F(PlaybackFeedPlacesTest, LeavesNoDecoderBehind) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    {
        PlaybackFeed feed(source(), playback_schedule(plan(), 6.0, PlaybackMode::original, 0.0));
        ASSERT_TRUE(feed.wait_for_sound(kPatience));
        std::vector<std::int16_t> block(960);
        EXPECT_GT(feed.read_sound(block.data(), 480), 0u);
        EXPECT_GE(child_processes_named("ffmpeg"), 1);
    }
    EXPECT_EQ(child_processes_named("ffmpeg"), 0);
}

// A feed made while the playhead rests decodes the first second of what plays whole, in children
// that then end, and starts nothing more; read, it plays what a feed started at once plays: the
// same frames, and the same sound to the sample count, also where the decoded start meets the
// rest (inside a segment, where no joint fade hides a seam).
TEST_F(PlaybackFeedPlacesTest, AFeedMadeAheadPlaysWhatSpaceWould) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    struct Case {
        const char* name;
        double from;
        double seam;  // seconds into the playback where the start decoded ahead ends
    };
    for (const Case& c : {Case{"start of a long segment", 0.0, 1.0},
                          Case{"short rest of a segment, then the next", 1.0, 1.0},
                          Case{"less than a second left", 5.8, -1.0}}) {
        SCOPED_TRACE(c.name);
        const PlaybackSchedule schedule = playback_schedule(plan(), 6.0, PlaybackMode::cut, c.from);
        PlaybackFeed now(source(), schedule);
        const Played expected = play(now, 30.0);

        std::mutex mutex;
        std::condition_variable arrived;
        PlaybackFeed ahead(
            source(), schedule,
            [&] {
                std::lock_guard lock(mutex);
                arrived.notify_all();
            },
            FeedStart::ahead);
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(arrived.wait_for(lock, kPatience, [&] { return ahead.start_decoded(); }));
        }
        EXPECT_EQ(child_processes_named("ffmpeg"), 0);
        EXPECT_EQ(ahead.sound_total(), now.sound_total());

        const Played played = play(ahead, 30.0);
        EXPECT_EQ(ahead.error(), "");
        EXPECT_EQ(played.frames, expected.frames);
        EXPECT_EQ(played.pictures, expected.pictures);
        ASSERT_EQ(played.sound.size(), expected.sound.size());
        if (c.seam > 0.0) {
            const std::vector<float> a = mono_of(played.sound);
            const std::vector<float> b = mono_of(expected.sound);
            const Agreement at_seam = agreement(a, b, c.seam, 48);
            EXPECT_GT(at_seam.correlation, 0.999);
            EXPECT_EQ(at_seam.lag, 0);
            float largest = 0.0F;
            for (auto i = static_cast<std::size_t>((c.seam - 0.05) * 48000);
                 i < static_cast<std::size_t>((c.seam + 0.05) * 48000); ++i) {
                largest = std::max(largest, std::abs(a[i] - b[i]));
            }
            EXPECT_LT(largest, 0.01F) << "a step in the sound where the start meets the rest";
        }
    }
}

// A file that cannot be decoded plays silence of the plan's length and says why.
TEST_F(PlaybackFeedPlacesTest, SaysWhyNothingCanBeDecoded) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    TempFolder temp;
    PlaybackSource missing = source();
    missing.input_path = (temp / "gone.mp4").string();
    PlaybackFeed feed(missing, playback_schedule(plan(), 6.0, PlaybackMode::cut, 5.0));
    std::vector<std::int16_t> block(2 * 48000);
    std::size_t total = 0;
    while (!feed.finished()) {
        ASSERT_TRUE(feed.wait_for_sound(kPatience));
        total += feed.read_sound(block.data(), 48000);
    }
    EXPECT_EQ(total, 30u * 1600);
    EXPECT_NE(feed.error().find("gone.mp4"), std::string::npos) << feed.error();
}

}  // namespace
}  // namespace tarnwick::test
