#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/plan/render_plan.h"
#include "engine/playback/playback_feed.h"

namespace tarnwick {

class SoundOutput;
class UiMailbox;

// Plays the preview's cut (or the original) from the playhead: a PlaybackFeed decodes ahead in
// ffmpeg children, the sound output pulls its sound, and a frame timer shows the picture at the
// sound output's clock, so picture and sound stay in step. While paused the picture under the
// playhead is decoded on its own, and once the playhead has rested a moment the start of what
// Space would play is decoded too (a feed made ahead, whose children end when it is decoded), so
// Space plays at once even where opening the input takes long. The playhead is a time of the input.
// UI thread only; nothing here waits for a child, and stop() (or the destructor) ends every child
// it started.
class PreviewPlayer : public QObject {
    Q_OBJECT

public:
    // Takes every sample frame handed to the sound output, in order (what is heard).
    using SampleTap = std::function<void(const std::int16_t* samples, std::size_t frames)>;

    explicit PreviewPlayer(std::unique_ptr<SoundOutput> output, QObject* parent = nullptr);
    ~PreviewPlayer() override;

    // A new input (stops playback; the playhead goes to its start). `width`/`height` are the
    // input's picture size (0 when unknown), `has_video` false for sound alone.
    void set_input(const std::string& ffmpeg, const std::string& input_path, int width, int height,
                   bool has_video);
    // Forgets the input: nothing plays or shows.
    void clear_input();
    // The plan to play (copied); a playing cut goes on with the new plan at once, from the
    // playhead.
    void set_plan(const RenderPlan& plan, double input_duration);
    void set_mode(PlaybackMode mode);
    PlaybackMode mode() const { return mode_; }

    void play();
    void pause();
    void toggle();
    bool playing() const { return feed_ != nullptr; }
    // Moves the playhead (clamped to the input); a playing playback goes on from there.
    void seek(double seconds);
    double position() const { return position_; }
    // The grid step (frame) under the playhead.
    std::int64_t position_step() const;
    double step_duration() const { return 1.0 / rate_; }
    double duration() const { return duration_; }

    // The picture shown and the input frame it is (-1 before the first).
    const QImage& picture() const { return picture_; }
    std::int64_t picture_frame() const { return picture_frame_; }

    bool sound_audible() const;
    QString sound_unavailable_reason() const;
    void set_sample_tap(SampleTap tap) { tap_ = std::move(tap); }
    // The start of what Space plays is decoded and waits in memory.
    bool ready_to_play() const { return ahead_ != nullptr && ahead_->start_decoded(); }
    // Why decoding failed, if it did.
    const QString& problem() const { return problem_; }

    // Ends playback and decoding; no child is left running.
    void stop();

signals:
    void position_changed(double seconds);
    void picture_changed();
    void playing_changed(bool playing);

private:
    void start_feed();
    void end_feed();
    void tick();
    void show(const PlaybackPicture& picture);
    void grab_under_playhead();
    void grab_arrived();
    // Drops what was decoded ahead for the old playhead, plan or mode, and decodes ahead again
    // once the playhead has rested.
    void rest_changed();
    void decode_ahead();
    PlaybackSource source() const;
    // A feed of what plays from the playhead in the current mode; null when nothing is left.
    std::unique_ptr<PlaybackFeed> feed_from_playhead(FeedStart start) const;

    std::unique_ptr<SoundOutput> output_;
    std::shared_ptr<UiMailbox> mailbox_;
    std::string ffmpeg_;
    std::string input_path_;
    PictureSize picture_size_;
    bool has_video_ = true;
    RenderPlan plan_;
    bool have_plan_ = false;
    double rate_ = 30.0;
    double duration_ = 0.0;
    PlaybackMode mode_ = PlaybackMode::cut;

    double position_ = 0.0;
    std::unique_ptr<PlaybackFeed> feed_;
    std::unique_ptr<PlaybackFeed> ahead_;  // made while paused, for the next Space
    QTimer ahead_timer_;
    QTimer frame_timer_;
    std::unique_ptr<PictureGrab> grab_;
    std::optional<std::int64_t> wanted_grab_;  // the frame to grab once the running grab is done
    QImage picture_;
    std::int64_t picture_frame_ = -1;
    SampleTap tap_;
    QString problem_;
};

}  // namespace tarnwick
