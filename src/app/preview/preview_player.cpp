#include "app/preview/preview_player.h"

#include <algorithm>
#include <cmath>

#include "app/preview/sound_output.h"
#include "app/ui_mailbox.h"

namespace tarnwick {

namespace {

// The picture is decoded at most this large; the panel scales it.
constexpr int kPictureWidth = 640;
constexpr int kPictureHeight = 360;
// How often the picture follows the sound while playing.
constexpr int kFrameTimerMs = 15;
// How long the playhead rests before the start of its playback is decoded ahead: a drag or a run
// of frame steps starts no decoder per position.
constexpr int kRestMs = 200;

}  // namespace

PreviewPlayer::PreviewPlayer(std::unique_ptr<SoundOutput> output, QObject* parent)
    : QObject(parent), output_(std::move(output)), mailbox_(std::make_shared<UiMailbox>(this)) {
    frame_timer_.setInterval(kFrameTimerMs);
    frame_timer_.setTimerType(Qt::PreciseTimer);
    connect(&frame_timer_, &QTimer::timeout, this, [this] { tick(); });
    ahead_timer_.setSingleShot(true);
    ahead_timer_.setInterval(kRestMs);
    connect(&ahead_timer_, &QTimer::timeout, this, [this] { decode_ahead(); });
}

PreviewPlayer::~PreviewPlayer() {
    mailbox_->close();
    stop();
}

PlaybackSource PreviewPlayer::source() const {
    return {ffmpeg_, input_path_, picture_size_};
}

void PreviewPlayer::set_input(const std::string& ffmpeg, const std::string& input_path, int width,
                              int height, bool has_video) {
    const bool was_playing = playing();
    stop();
    ffmpeg_ = ffmpeg;
    input_path_ = input_path;
    has_video_ = has_video;
    picture_size_ = picture_size(width, height, kPictureWidth, kPictureHeight);
    have_plan_ = false;
    position_ = 0.0;
    duration_ = 0.0;
    picture_ = QImage();
    picture_frame_ = -1;
    problem_.clear();
    emit picture_changed();
    emit position_changed(position_);
    if (was_playing)
        emit playing_changed(false);
}

void PreviewPlayer::clear_input() {
    set_input({}, {}, 0, 0, true);
    input_path_.clear();
}

void PreviewPlayer::set_plan(const RenderPlan& plan, double input_duration) {
    const bool same = have_plan_ && plan.segments == plan_.segments && plan.fps == plan_.fps &&
                      input_duration == duration_;
    plan_ = plan;
    have_plan_ = true;
    rate_ = plan.fps;
    duration_ = input_duration;
    if (same)
        return;
    if (playing() && mode_ == PlaybackMode::cut) {
        start_feed();  // the new cut plays at once, from where the playhead is
    } else if (!playing()) {
        if (picture_frame_ < 0)
            grab_under_playhead();
        rest_changed();
    }
}

void PreviewPlayer::set_mode(PlaybackMode mode) {
    if (mode == mode_)
        return;
    mode_ = mode;
    if (playing()) {
        start_feed();
    } else {
        rest_changed();
    }
}

std::int64_t PreviewPlayer::position_step() const {
    return static_cast<std::int64_t>(std::floor(position_ * rate_ + 1e-6));
}

void PreviewPlayer::play() {
    if (playing() || input_path_.empty() || !have_plan_)
        return;
    // At the end of what plays, playing starts over.
    if (playback_schedule(plan_, duration_, mode_, position_).pieces.empty()) {
        position_ = 0.0;
        emit position_changed(position_);
    }
    start_feed();
    if (playing())
        emit playing_changed(true);
}

void PreviewPlayer::pause() {
    if (!playing())
        return;
    tick();
    end_feed();
    emit playing_changed(false);
    grab_under_playhead();
    rest_changed();
}

void PreviewPlayer::toggle() {
    if (playing())
        pause();
    else
        play();
}

void PreviewPlayer::seek(double seconds) {
    position_ = std::clamp(seconds, 0.0, std::max(0.0, duration_));
    emit position_changed(position_);
    if (playing()) {
        start_feed();
    } else {
        grab_under_playhead();
        rest_changed();
    }
}

void PreviewPlayer::start_feed() {
    end_feed();
    grab_.reset();
    wanted_grab_.reset();
    ahead_timer_.stop();
    // What was decoded ahead is for this very playhead, plan and mode: any change since dropped
    // it.
    feed_ = ahead_ ? std::move(ahead_) : feed_from_playhead(FeedStart::now);
    if (!feed_)
        return;
    output_->start([this](std::int16_t* samples, std::size_t frames) -> std::size_t {
        if (!feed_)
            return 0;
        const std::size_t got = feed_->read_sound(samples, frames);
        if (got > 0 && tap_)
            tap_(samples, got);
        return got;
    });
    frame_timer_.start();
}

void PreviewPlayer::end_feed() {
    frame_timer_.stop();
    output_->stop();
    feed_.reset();
}

void PreviewPlayer::stop() {
    const bool was_playing = playing();
    ahead_timer_.stop();
    ahead_.reset();
    end_feed();
    grab_.reset();
    wanted_grab_.reset();
    if (was_playing)
        emit playing_changed(false);
}

void PreviewPlayer::tick() {
    if (!feed_)
        return;
    const std::int64_t played = std::min(output_->played_frames(), feed_->sound_read());
    position_ = feed_->input_time_at(played);
    if (const PlaybackPicture* picture = feed_->picture_at(played);
        picture != nullptr && picture->frame != picture_frame_) {
        show(*picture);
    }
    if (problem_.isEmpty() && !feed_->error().empty())
        problem_ = QString::fromStdString(feed_->error());
    emit position_changed(position_);
    if (feed_->finished() && played >= feed_->sound_total()) {
        end_feed();
        emit playing_changed(false);
        grab_under_playhead();  // the last frame, should its picture have been late
    }
}

void PreviewPlayer::show(const PlaybackPicture& picture) {
    picture_ = QImage(picture.pixels.data(), picture.size.width, picture.size.height,
                      picture.size.width * 4, QImage::Format_RGB32)
                   .copy();
    picture_frame_ = picture.frame;
    emit picture_changed();
}

void PreviewPlayer::grab_under_playhead() {
    if (input_path_.empty() || !has_video_ || !have_plan_)
        return;
    // At the very end the playhead stands after the last frame, which stays on show.
    const auto last = static_cast<std::int64_t>(std::ceil(duration_ * rate_ - 1e-6)) - 1;
    const std::int64_t frame =
        std::clamp<std::int64_t>(position_step(), 0, std::max<std::int64_t>(0, last));
    if (frame == picture_frame_)
        return;
    if (grab_ && !grab_->done()) {
        // The running grab finishes first; then only the latest wish is grabbed.
        wanted_grab_ = frame;
        return;
    }
    wanted_grab_.reset();
    std::weak_ptr<UiMailbox> mailbox = mailbox_;
    grab_ = std::make_unique<PictureGrab>(source(), rate_, frame, [mailbox, this] {
        if (auto open = mailbox.lock())
            open->post([this] { grab_arrived(); });
    });
}

void PreviewPlayer::grab_arrived() {
    if (!grab_)
        return;
    if (const PlaybackPicture* picture = grab_->picture();
        picture != nullptr && picture->frame != picture_frame_) {
        show(*picture);
    }
    if (!grab_->done())
        return;
    grab_.reset();
    if (wanted_grab_) {
        wanted_grab_.reset();
        grab_under_playhead();
    } else if (!playing() && !ahead_ && !ahead_timer_.isActive()) {
        decode_ahead();  // the playhead rested while the picture was decoded
    }
}

void PreviewPlayer::rest_changed() {
    ahead_.reset();
    ahead_timer_.start();
}

void PreviewPlayer::decode_ahead() {
    if (playing() || ahead_ || input_path_.empty() || !have_plan_)
        return;
    // The picture under the playhead comes first; this follows when it is there.
    if (grab_ && !grab_->done())
        return;
    ahead_ = feed_from_playhead(FeedStart::ahead);
}

std::unique_ptr<PlaybackFeed> PreviewPlayer::feed_from_playhead(FeedStart start) const {
    PlaybackSchedule schedule = playback_schedule(plan_, duration_, mode_, position_);
    if (schedule.pieces.empty())
        return nullptr;
    schedule.has_video = has_video_ && schedule.has_video;
    return std::make_unique<PlaybackFeed>(source(), std::move(schedule), std::function<void()>{},
                                          start);
}

bool PreviewPlayer::sound_audible() const {
    return output_->audible();
}

QString PreviewPlayer::sound_unavailable_reason() const {
    return output_->unavailable_reason();
}

}  // namespace tarnwick
