#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/gui_fixture.h"
#include "app/preview/preview_player.h"
#include "app/preview/preview_window.h"
#include "app/preview/setting_box.h"
#include "app/preview/silent_sound_output.h"
#include "app/preview/timeline_view.h"
#include "app/preview/video_panel.h"
#include "app/startup/startup_fixture.h"
#include "app/text_variable.h"
#include "engine/plan/plan_file.h"
#include "platform/utf8_path.h"
#include "support/counter_media.h"
#include "support/test_support.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A click close to each joint of the cut of the test input, and two between.
const std::vector<double> kClicks = {0.5, 1.15, 2.22, 2.95, 3.82, 5.0};

// A sound device that the test drives: it takes sound only when the test advances it, so the
// test decides when time passes and can wait at each moment for the picture to show.
class SteppedSoundOutput : public SoundOutput {
public:
    bool audible() const override { return true; }
    QString unavailable_reason() const override { return {}; }
    void start(Pull pull) override {
        pull_ = std::move(pull);
        played_ = 0;
    }
    void stop() override { pull_ = nullptr; }
    std::int64_t played_frames() const override { return played_; }

    bool running() const { return static_cast<bool>(pull_); }
    // Takes up to `frames` sample frames; returns how many the player had decoded.
    std::size_t advance(std::size_t frames) {
        if (!pull_)
            return 0;
        buffer_.resize(frames * 2);
        const std::size_t got = pull_(buffer_.data(), frames);
        played_ += static_cast<std::int64_t>(got);
        return got;
    }

private:
    Pull pull_;
    std::int64_t played_ = 0;
    std::vector<std::int16_t> buffer_;
};

// Lets a frame's time of sound play and waits until the player has moved its playhead on.
void play_a_frame(SteppedSoundOutput& device, PreviewPlayer& player) {
    const double before = player.position();
    ASSERT_TRUE(process_events_until([&] { return device.advance(1600) > 0; }));
    ASSERT_TRUE(process_events_until([&] { return player.position() != before; }));
}

// The number the counter picture shows.
int shown_number(const QImage& picture) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    return counter_value(rgb.constBits(), rgb.width(), rgb.height(), 4);
}

// The frames a plan keeps, one after the other.
std::vector<std::int64_t> kept_frames(const RenderPlan& plan) {
    std::vector<std::int64_t> frames;
    for (const FrameSegment& segment : plan.segments) {
        for (std::int64_t frame = segment.first_frame; frame < segment.end_frame; ++frame)
            frames.push_back(frame);
    }
    return frames;
}

// A preview window of its own (no main window) on the counter input, with the sound output a test
// chooses and every sample it is handed recorded.
class PreviewPlaybackTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        shared_ = new TempFolder("tarnwick_playback_media_");
        make_counter_video(shared_->path() / "counter.mp4", "30", 6, tone_with_clicks(kClicks));
    }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    static fs::path input() { return shared_->path() / "counter.mp4"; }

    // Opens the window on the counter input and waits for its analysis.
    PreviewWindow* open(std::unique_ptr<SoundOutput> sound) {
        ensure_qt_application();
        PreviewWindow::Links links;
        links.input = &input_var_;
        links.output = &output_var_;
        links.save_file = files_.dialogs().save_file;
        links.open_file = files_.dialogs().open_file;
        window_ = new PreviewWindow(std::move(links), nullptr, std::move(sound));
        window_->show();
        window_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window_));
        window_->player()->set_sample_tap([this](const std::int16_t* samples, std::size_t frames) {
            heard_.insert(heard_.end(), samples, samples + frames * 2);
        });
        input_var_.set_utf8(input().string());
        output_var_.set_utf8((folder_ / "out.mp4").string());
        window_->load(QString::fromStdString(input().string()));
        EXPECT_TRUE(process_events_until([&] { return !window_->analysing(); }));
        EXPECT_NE(window_->plan(), nullptr) << window_->status_label->text().toStdString();
        return window_;
    }

    void TearDown() override {
        if (window_) {
            window_->close();
            EXPECT_TRUE(process_events_until([&] { return window_.isNull(); }));
        }
    }

    // Where the timeline shows a time, at the height of the sound or of the strip below it.
    QPoint in_sound(double seconds) const {
        TimelineView& timeline = *window_->timeline;
        return {timeline.x_of(seconds), timeline.plot_area().top() + 4};
    }
    QPoint in_strip(double seconds) const {
        TimelineView& timeline = *window_->timeline;
        return {timeline.x_of(seconds), timeline.strip_rect().center().y()};
    }

    static TempFolder* shared_;
    TempFolder folder_{"tarnwick_playback_"};
    TextVariable input_var_;
    TextVariable output_var_;
    ScriptedFileDialogs files_;
    QPointer<PreviewWindow> window_;
    std::vector<std::int16_t> heard_;
};

TempFolder* PreviewPlaybackTest::shared_ = nullptr;

// Space plays the cut: at every output frame the panel shows the frame the plan keeps there (read
// from the picture itself), the playhead stands in that frame, and the sound heard is the cut's,
// every click where the plan puts it.
TEST_F(PreviewPlaybackTest, SpacePlaysTheCutFrameByFrame) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    auto owned = std::make_unique<SteppedSoundOutput>();
    SteppedSoundOutput* device = owned.get();
    PreviewWindow* preview = open(std::move(owned));
    ASSERT_TRUE(preview && preview->plan());
    const RenderPlan frames = preview->plan()->frames;
    ASSERT_EQ(frames.segments.size(), 3u);
    EXPECT_TRUE(preview->player()->sound_audible());
    EXPECT_EQ(preview->sound_label->text(), "");

    // While the playhead rests, the start of what Space plays is decoded and its decoders end;
    // Space then plays from memory: the first half frame's sound is there without waiting.
    ASSERT_TRUE(process_events_until([&] {
        return preview->player()->ready_to_play() && child_processes_named("ffmpeg") == 0;
    }));
    QTest::keyClick(preview, Qt::Key_Space);
    ASSERT_TRUE(preview->player()->playing());
    ASSERT_TRUE(device->running());
    EXPECT_EQ(preview->play_btn->text(), "⏸ Pause");
    std::int64_t played = static_cast<std::int64_t>(device->advance(800));
    EXPECT_EQ(played, 800);

    const std::vector<std::int64_t> expected = kept_frames(frames);
    std::vector<int> seen;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const auto middle = std::llround((k + 0.5) / frames.fps * 48000);
        while (played < middle) {
            ASSERT_TRUE(process_events_until([&] {
                played += static_cast<std::int64_t>(device->advance(middle - played));
                return played == middle;
            })) << "output frame "
                << k;
        }
        ASSERT_TRUE(process_events_until([&] {
            return preview->player()->picture_frame() == expected[k];
        })) << "output frame "
            << k << " shows " << preview->player()->picture_frame();
        seen.push_back(shown_number(preview->player()->picture()));
        ASSERT_EQ(seen.back(), expected[k]) << "output frame " << k;
        EXPECT_EQ(static_cast<std::int64_t>(std::floor(preview->timeline->playhead() * 30 + 1e-6)),
                  expected[k]);
        EXPECT_FALSE(preview->video_panel->removed());
    }
    ASSERT_TRUE(process_events_until([&] {
        device->advance(4800);
        return !preview->player()->playing();
    }));
    EXPECT_EQ(preview->play_btn->text(), "▶ Play");

    const std::vector<double> clicks = click_starts(mono_of(heard_));
    ASSERT_EQ(clicks.size(), kClicks.size());
    double placed = 0.0;
    std::size_t i = 0;
    for (const FrameSegment& segment : frames.segments) {
        const double start = frames.time_of(segment.first_frame);
        for (double click : kClicks) {
            if (click >= start && click < frames.time_of(segment.end_frame)) {
                EXPECT_NEAR(clicks[i++], placed + click - start, frames.frame_duration()) << click;
            }
        }
        placed += frames.time_of(segment.end_frame - segment.first_frame);
    }
    EXPECT_NEAR(heard_.size() / 2 / 48000.0, frames.duration(), 1.0 / 48000);

    // The fast render has, at every output frame, the picture the playback showed there.
    QTest::keyClick(preview, Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(preview->rendering());
    ASSERT_TRUE(process_events_until([&] { return !preview->rendering(); }));
    ASSERT_TRUE(preview->last_render() && preview->last_render()->success)
        << preview->status_label->text().toStdString();
    EXPECT_EQ(shown_frames(folder_ / "out.mp4"), seen);
}

// A hand edit made while the cut plays is played at once: a pause kept by hand is heard and seen.
// The original plays the removed stretches too, marked as removed.
TEST_F(PreviewPlaybackTest, PlaysANewPlanAtOnceAndTheOriginal) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    auto owned = std::make_unique<SteppedSoundOutput>();
    SteppedSoundOutput* device = owned.get();
    PreviewWindow* preview = open(std::move(owned));
    ASSERT_TRUE(preview && preview->plan());
    const RenderPlan before = preview->plan()->frames;
    const std::int64_t pause_first = before.segments[0].end_frame;
    const std::int64_t pause_end = before.segments[1].first_frame;

    // Play from a second before the first pause.
    preview->player()->seek(before.time_of(pause_first) - 1.0);
    QTest::keyClick(preview, Qt::Key_Space);
    ASSERT_TRUE(device->running());
    ASSERT_TRUE(process_events_until([&] { return device->advance(4800) > 0; }));

    // Keep the pause by hand: a click on it in the strip.
    QTest::mouseClick(preview->timeline, Qt::LeftButton, {},
                      in_strip(before.time_of((pause_first + pause_end) / 2)));
    ASSERT_EQ(preview->overrides().size(), 1u);
    ASSERT_EQ(preview->plan()->frames.segments.size(), 2u);
    ASSERT_TRUE(preview->player()->playing());
    const std::int64_t wanted = (pause_first + pause_end) / 2;
    while (preview->player()->position_step() < wanted) {
        play_a_frame(*device, *preview->player());
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_LT(preview->player()->position_step(), pause_end)
        << "the pause kept by hand was skipped";
    ASSERT_TRUE(process_events_until(
        [&] { return preview->player()->picture_frame() == preview->player()->position_step(); }));
    EXPECT_EQ(shown_number(preview->player()->picture()), preview->player()->picture_frame());

    // The original plays what the cut removes, and the panel says so.
    QTest::keyClick(preview, Qt::Key_K);
    EXPECT_FALSE(preview->player()->playing());
    preview->undo_action->trigger();
    ASSERT_EQ(preview->plan()->frames.segments.size(), 3u);
    preview->original_action->setChecked(true);
    preview->player()->seek(before.time_of(pause_first) - 0.1);
    ASSERT_TRUE(process_events_until(
        [&] { return preview->player()->picture_frame() == preview->player()->position_step(); }));
    EXPECT_FALSE(preview->video_panel->removed());
    QTest::keyClick(preview, Qt::Key_L);
    ASSERT_TRUE(preview->player()->playing());
    while (preview->player()->position_step() < pause_first + 3) {
        play_a_frame(*device, *preview->player());
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_LT(preview->player()->position_step(), pause_end);
    EXPECT_TRUE(preview->video_panel->removed());
    ASSERT_TRUE(process_events_until(
        [&] { return preview->player()->picture_frame() == preview->player()->position_step(); }));
    EXPECT_EQ(shown_number(preview->player()->picture()), preview->player()->picture_frame());
}

// Space, a seek, stopping and closing the window mid-play leave no ffmpeg running. With the
// stand-in for a missing sound device the picture still plays, and the window says that sound is
// unavailable.
TEST_F(PreviewPlaybackTest, PlayingLeavesNoFfmpegBehind) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    PreviewWindow* preview =
        open(std::make_unique<SilentSoundOutput>("Sound is unavailable: no sound device found."));
    ASSERT_TRUE(preview && preview->plan());
    EXPECT_EQ(preview->sound_label->text(), "Sound is unavailable: no sound device found.");
    ASSERT_TRUE(process_events_until([] { return child_processes_named("ffmpeg") == 0; }));

    QTest::keyClick(preview, Qt::Key_Space);
    ASSERT_TRUE(preview->player()->playing());
    ASSERT_TRUE(process_events_until([&] { return heard_.size() > 2 * 9600; }));
    EXPECT_GE(child_processes_named("ffmpeg"), 2);  // sound and picture
    // The picture's decoder starts beside the sound's; on a busy machine its first frame may
    // come after the first half second of sound.
    ASSERT_TRUE(process_events_until([&] { return preview->player()->picture_frame() >= 0; }));

    // A click on the timeline moves the playhead; playing goes on from there.
    QTest::mouseClick(preview->timeline, Qt::LeftButton, {}, in_sound(4.0));
    EXPECT_TRUE(preview->player()->playing());
    ASSERT_TRUE(process_events_until([&] { return preview->player()->position() > 4.05; }));

    // Space stops; the picture under the playhead is decoded, and then nothing runs.
    QTest::keyClick(preview, Qt::Key_Space);
    EXPECT_FALSE(preview->player()->playing());
    ASSERT_TRUE(process_events_until([&] {
        return preview->player()->picture_frame() == preview->player()->position_step() &&
               child_processes_named("ffmpeg") == 0;
    }));

    // Frame steps and Home/End show the frame under the playhead.
    QTest::keyClick(preview, Qt::Key_Home);
    QTest::keyClick(preview, Qt::Key_Right);
    QTest::keyClick(preview, Qt::Key_Right);
    EXPECT_EQ(preview->player()->position_step(), 2);
    ASSERT_TRUE(process_events_until([&] { return preview->player()->picture_frame() == 2; }));
    EXPECT_EQ(shown_number(preview->player()->picture()), 2);
    QTest::keyClick(preview, Qt::Key_End);
    EXPECT_EQ(preview->player()->position_step(), 179);
    ASSERT_TRUE(process_events_until([&] { return preview->player()->picture_frame() == 179; }));

    // Closing the window mid-play ends every child at once.
    QTest::keyClick(preview, Qt::Key_Home);
    QTest::keyClick(preview, Qt::Key_Space);
    ASSERT_TRUE(process_events_until([&] { return heard_.size() > 2 * 48000; }));
    preview->close();
    ASSERT_TRUE(process_events_until([&] { return window_.isNull(); }));
    EXPECT_EQ(child_processes_named("ffmpeg"), 0);
}

// Editing by hand: a click on the strip flips a stretch, Shift and a drag select a range that
// Delete removes, the edits outlive a change of the settings, undo and redo step through them, and
// the render and the exported plan carry them. Dragging the threshold line moves the threshold.
TEST_F(PreviewPlaybackTest, HandEditsReachTheRenderAndThePlan) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    PreviewWindow* preview = open(std::make_unique<SilentSoundOutput>("no sound here"));
    ASSERT_TRUE(preview && preview->plan());
    const RenderPlan automatic = preview->plan()->frames;
    ASSERT_EQ(automatic.segments.size(), 3u);
    const double pause = automatic.time_of(automatic.segments[0].end_frame) + 0.2;

    // The removed pause, kept by a click.
    QTest::mouseClick(preview->timeline, Qt::LeftButton, {}, in_strip(pause));
    ASSERT_EQ(preview->overrides().size(), 1u);
    EXPECT_TRUE(preview->overrides()[0].keep);
    EXPECT_EQ(preview->plan()->frames.segments.size(), 2u);
    EXPECT_NE(preview->summary_label->text().indexOf("1 hand edit."), -1);

    // A stretch of speech, selected with Shift and removed with Delete.
    TimelineView& timeline = *preview->timeline;
    QTest::mousePress(&timeline, Qt::LeftButton, Qt::ShiftModifier, in_sound(0.4));
    QTest::mouseMove(&timeline, in_sound(0.6));
    QTest::mouseRelease(&timeline, Qt::LeftButton, Qt::ShiftModifier, in_sound(0.8));
    ASSERT_TRUE(timeline.selection());
    EXPECT_TRUE(preview->remove_range_action->isEnabled());
    QTest::keyClick(preview, Qt::Key_Delete);
    ASSERT_EQ(preview->overrides().size(), 2u);
    EXPECT_FALSE(timeline.selection());
    const RenderPlan edited = preview->plan()->frames;
    ASSERT_EQ(edited.segments.size(), 3u);
    EXPECT_EQ(edited.segments[0].end_frame, 12);    // 0.4 s
    EXPECT_EQ(edited.segments[1].first_frame, 24);  // 0.8 s

    // The edits stay where they were put when the settings change.
    preview->min_silence_spin->setValue(0.6);
    EXPECT_EQ(preview->overrides().size(), 2u);
    EXPECT_EQ(preview->plan()->frames.segments, edited.segments);

    // Undo and redo, as the keys give them.
    QTest::keyClick(preview, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(preview->overrides().size(), 1u);
    QTest::keyClick(preview, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(preview->overrides().empty());
    EXPECT_EQ(preview->plan()->frames.segments, automatic.segments);
    QTest::keyClick(preview, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(preview, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(preview->plan()->frames.segments, edited.segments);

    // The render keeps exactly the frames shown.
    const fs::path output = folder_ / "out.mp4";
    QTest::keyClick(preview, Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(preview->rendering());
    ASSERT_TRUE(process_events_until([&] { return !preview->rendering(); }));
    ASSERT_TRUE(preview->last_render() && preview->last_render()->success)
        << preview->status_label->text().toStdString();
    std::vector<int> expected;
    for (std::int64_t frame : kept_frames(edited))
        expected.push_back(static_cast<int>(frame));
    EXPECT_EQ(shown_frames(output), expected);

    // The exported plan lists the edits and reads back as the cut shown.
    const fs::path plan_path = folder_ / "edited.json";
    files_.save_answers.push_back(QString::fromStdString(plan_path.string()));
    QTest::keyClick(preview, Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(process_events_until([&] { return !preview->exporting(); }));
    const std::string written = read_file(plan_path);
    const json exported = json::parse(written);
    EXPECT_EQ(exported["overrides"].size(), 2u);
    EXPECT_EQ(exported["settings"]["automatic"], true);
    EXPECT_EQ(exported["settings"]["min_silence"], 0.6);
    const PlanFileOutcome read = read_plan_file(written);
    ASSERT_TRUE(read.plan) << read.error;
    EXPECT_EQ(read.plan->frames.segments, edited.segments);
    EXPECT_EQ(read.plan->overrides, preview->overrides());

    // A click on a hand edit takes it back.
    QTest::mouseClick(preview->timeline, Qt::LeftButton, {}, in_strip(pause));
    EXPECT_EQ(preview->overrides().size(), 1u);
    EXPECT_FALSE(preview->overrides()[0].keep);

    // The threshold line, dragged from the automatic level to -42 dB: a level of the user's own,
    // so no longer automatic.
    ASSERT_TRUE(preview->automatic_check->isChecked());
    const int line = timeline.threshold_y();
    QPoint grip(timeline.width() / 2, line);
    QTest::mousePress(&timeline, Qt::LeftButton, {}, grip);
    int target = line;
    const int step = timeline.db_at(line) > -42.0 ? 1 : -1;
    while ((timeline.db_at(target) > -42.0) == (step > 0))
        target += step;
    QTest::mouseMove(&timeline, QPoint(grip.x(), target));
    QTest::mouseRelease(&timeline, Qt::LeftButton, {}, QPoint(grip.x(), target));
    EXPECT_NEAR(preview->threshold_spin->value(), -42.0, 0.75);
    EXPECT_FALSE(preview->automatic_check->isChecked());
    EXPECT_FALSE(preview->settings().automatic);
    EXPECT_EQ(preview->settings().threshold_db, preview->threshold_spin->value());
    EXPECT_NEAR(timeline.db_at(timeline.threshold_y()), preview->threshold_spin->value(), 0.75);
}

// The loudness scale's labels read the same over a removed stretch as over a kept one: the red
// shading is drawn under them.
TEST_F(PreviewPlaybackTest, LevelLabelsStayReadableOverARemovedStretch) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    PreviewWindow* preview = open(std::make_unique<SilentSoundOutput>("no sound here"));
    ASSERT_TRUE(preview && preview->plan());
    TimelineView& timeline = *preview->timeline;
    const QRect plot = timeline.plot_area();
    int label_bottom = plot.top();
    while (timeline.db_at(label_bottom) > -20.0)
        ++label_bottom;
    // Inside the "-20 dB" label's box, left of its text.
    const QPoint inside(plot.left() + 4, label_bottom - 5);

    // The first two seconds kept by hand, then removed by hand.
    const auto mark = [&](Qt::Key key) {
        QTest::mousePress(&timeline, Qt::LeftButton, Qt::ShiftModifier, in_sound(0.0));
        QTest::mouseMove(&timeline, in_sound(1.0));
        QTest::mouseRelease(&timeline, Qt::LeftButton, Qt::ShiftModifier, in_sound(2.0));
        ASSERT_TRUE(timeline.selection());
        QTest::keyClick(preview, key);
    };
    mark(Qt::Key_Insert);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(preview->plan()->frames.segments.front().first_frame, 0);
    const QRgb over_kept = timeline.grab().toImage().pixel(inside);
    mark(Qt::Key_Delete);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(preview->plan()->frames.segments.front().first_frame, 60);
    const QRgb over_removed = timeline.grab().toImage().pixel(inside);
    EXPECT_EQ(QColor(over_removed).name(), QColor(over_kept).name());
}

}  // namespace
}  // namespace tarnwick::test
