/*
 * Turns a schedule into sound and pictures through a moving window of ffmpeg children, kept in
 * pieces_ in playing order from first_piece_ on. The consumer drives it: read_sound advances
 * sound_piece_ and picture_at advances picture_piece_, while piece() starts children on demand,
 * start_ahead widens the window and drop_finished cuts off what both positions have left behind.
 * Neither position ever goes back, so a plain queue is enough. Times in the playback are counts of
 * sample frames, which piece_start_ maps to pieces. PictureGrab decodes a single frame with one
 * child and no window.
 */
#include "engine/playback/playback_feed.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarnwick {

namespace {

// Never more pieces than this started ahead, however short they are: each costs two children.
constexpr std::size_t kMostPiecesAhead = 4;
// A 16-bit sample is 2 bytes, so a stereo frame is 4.
constexpr std::size_t kBytesPerSoundFrame = 2 * kPlaybackChannels;
// What a sound child may decode ahead: a second.
constexpr std::size_t kSoundCapacity = kPlaybackSampleRate * kBytesPerSoundFrame;
// Pictures are large: at 1280 x 720 one takes 3686400 bytes, so three come to about 11 MB for each
// piece under way.
constexpr std::size_t kPicturesAhead = 3;

}  // namespace

PlaybackFeed::PlaybackFeed(PlaybackSource source, PlaybackSchedule schedule,
                           std::function<void()> notify, FeedStart start)
    : source_(std::move(source)), schedule_(std::move(schedule)), notify_(std::move(notify)) {
    // Splitting changes the list of pieces, so it must come before piece_start_ and sound_total_
    // are computed from that list. An empty schedule gives 0 here, and the feed then behaves as
    // one started now.
    if (start == FeedStart::ahead)
        ahead_pieces_ = split_schedule_at(schedule_, kAheadSeconds);
    for (std::size_t i = 0; i < schedule_.pieces.size(); ++i) {
        piece_start_.push_back(sound_total_);
        sound_total_ += schedule_.piece_samples(i);
    }
    if (ahead_pieces_ > 0) {
        piece(ahead_pieces_ - 1);  // and every piece before it
    } else {
        start_ahead();
    }
}

bool PlaybackFeed::start_decoded() const {
    if (ahead_pieces_ == 0)
        return false;
    // Pieces already dropped have left pieces_, so the check begins at first_piece_. Unread
    // children can reach their end only because piece() gave them room for their whole output.
    for (std::size_t i = first_piece_; i < ahead_pieces_; ++i) {
        const Piece& held = pieces_[i - first_piece_];
        if (!held.sound->ended() || (held.picture != nullptr && !held.picture->ended()))
            return false;
    }
    return true;
}

// Destroying pieces_ kills each child and joins its thread. Until that is over `notify` may still
// be called, so whatever it uses must outlive the feed.
PlaybackFeed::~PlaybackFeed() = default;

// Returns a started piece, launching it and those between the window's end and it, so the queue
// has no gaps. `index` must be a scheduled piece and not below first_piece_, or the unsigned
// difference wraps. The reference survives later launches, since push_back on a deque moves no
// elements, but not the piece's removal by drop_finished.
PlaybackFeed::Piece& PlaybackFeed::piece(std::size_t index) {
    while (first_piece_ + pieces_.size() <= index) {
        const std::size_t next = first_piece_ + pieces_.size();
        const PlaybackPiece& planned = schedule_.pieces[next];
        // A piece decoded before the playback starts is held whole, so its children end; a
        // little room over its length takes what the decoder gives beyond it.
        const bool whole = next < ahead_pieces_;
        const auto frames = static_cast<std::size_t>(planned.end - planned.first);
        // A full stream stalls its child, which then could not end unread. One second held whole
        // gets 192000 + 48000 = 240000 bytes, a quarter of a second to spare; other pieces get
        // 192000 whatever their length.
        const std::size_t sound_bytes =
            whole ? static_cast<std::size_t>(schedule_.piece_samples(next)) * kBytesPerSoundFrame +
                        kSoundCapacity / 4
                  : kSoundCapacity;
        const std::size_t picture_bytes =
            (whole ? frames + 1 : kPicturesAhead) * source_.picture.frame_bytes();
        Piece started;
        started.sound = std::make_unique<ChildOutputStream>(
            sound_command(source_.ffmpeg, source_.input_path, schedule_.rate, planned.first,
                          planned.end),
            sound_bytes, notify_);
        if (schedule_.has_video) {
            started.picture = std::make_unique<ChildOutputStream>(
                picture_command(source_.ffmpeg, source_.input_path, schedule_.rate, planned.first,
                                planned.end, source_.picture),
                picture_bytes, notify_);
        }
        pieces_.push_back(std::move(started));
    }
    return pieces_[index - first_piece_];
}

void PlaybackFeed::start_ahead() {
    const std::size_t count = schedule_.pieces.size();
    if (sound_piece_ >= count || (ahead_pieces_ > 0 && !reading_))
        return;
    // The pieces ahead start once the current one has begun to deliver: started together they
    // would share the machine with it and delay the first sound of a start or a seek.
    Piece& current = piece(sound_piece_);
    // An ended child counts as having delivered, so a piece that yields no sound does not hold
    // back those after it.
    if (current.sound_done == 0 && current.sound->available() == 0 && !current.sound->ended())
        return;
    double seconds =
        static_cast<double>(schedule_.piece_samples(sound_piece_) - current.sound_done) /
        kPlaybackSampleRate;
    std::size_t ahead = 0;
    for (std::size_t i = sound_piece_ + 1; i < count; ++i) {
        // Short of the cap, stopping takes both enough pieces and enough seconds. With one second
        // left in the current piece and one-second pieces after it, `seconds` runs 1, 2, 3, 4 and
        // three are started; with half seconds throughout, the cap stops it at four.
        if (ahead >= kMostPiecesAhead || (ahead >= kPiecesAhead && seconds >= kSecondsAhead))
            break;
        piece(i);
        ++ahead;
        seconds += static_cast<double>(schedule_.piece_samples(i)) / kPlaybackSampleRate;
    }
}

void PlaybackFeed::drop_finished() {
    std::size_t keep_from = sound_piece_;
    // Without video picture_piece_ stays at 0, and heeding it would keep every decoder to the end.
    if (schedule_.has_video)
        keep_from = std::min(keep_from, picture_piece_);
    while (first_piece_ < keep_from && !pieces_.empty()) {
        pieces_.pop_front();
        ++first_piece_;
    }
}

void PlaybackFeed::note_error(const ChildOutputStream* stream) {
    if (stream != nullptr && error_.empty())
        error_ = stream->error();
}

std::string PlaybackFeed::error() const {
    return error_;
}

std::size_t PlaybackFeed::read_sound(std::int16_t* out, std::size_t frames) {
    if (!reading_) {
        // Must be set before the call, as start_ahead does nothing for a feed made ahead until
        // then.
        reading_ = true;
        start_ahead();
    }
    std::size_t written = 0;
    const std::size_t count = schedule_.pieces.size();
    while (written < frames && sound_piece_ < count) {
        Piece& current = piece(sound_piece_);
        const PlaybackPiece& planned = schedule_.pieces[sound_piece_];
        const std::int64_t need = schedule_.piece_samples(sound_piece_) - current.sound_done;
        // The move to the next piece waits until more sound is asked for, so sound_piece_ can rest
        // on a used-up piece between calls. drop_finished may destroy `current`, hence the fresh
        // lookup at the top of the loop.
        if (need <= 0) {
            ++sound_piece_;
            drop_finished();
            start_ahead();
            continue;
        }
        const std::size_t want = std::min(static_cast<std::size_t>(need), frames - written);
        std::int16_t* to = out + written * kPlaybackChannels;
        // Rounded down to whole stereo frames: of 10 waiting bytes 8 are taken and 2 stay, so left
        // and right never change places.
        const std::size_t ready = current.sound->available() / kBytesPerSoundFrame;
        std::size_t got = std::min(want, ready);
        if (got > 0) {
            current.sound->read(reinterpret_cast<char*>(to), got * kBytesPerSoundFrame);
        } else if (current.sound->ended()) {
            // The input's sound ends early (or could not be decoded): silence keeps the joints
            // where the plan puts them.
            note_error(current.sound.get());
            got = want;
            std::memset(to, 0, got * kBytesPerSoundFrame);
        } else {
            break;  // not decoded yet
        }
        if (planned.fade_in > 0.0 || planned.fade_out > 0.0) {
            // Counted from the start of the input, as joint_gain expects, so a fade spread over
            // several reads runs on evenly. This needs sound_done as it was before this batch; it
            // is raised only afterwards.
            const std::int64_t first_sample =
                schedule_.sample_of(planned.first) + current.sound_done;
            for (std::size_t i = 0; i < got; ++i) {
                const double seconds =
                    static_cast<double>(first_sample + static_cast<std::int64_t>(i)) /
                    kPlaybackSampleRate;
                const double gain = joint_gain(planned, schedule_.rate, seconds);
                if (gain >= 1.0)
                    continue;
                for (int c = 0; c < kPlaybackChannels; ++c) {
                    std::int16_t& sample = to[i * kPlaybackChannels + c];
                    sample = static_cast<std::int16_t>(std::lround(sample * gain));
                }
            }
        }
        current.sound_done += static_cast<std::int64_t>(got);
        sound_read_ += static_cast<std::int64_t>(got);
        written += got;
    }
    return written;
}

std::size_t PlaybackFeed::piece_at(std::int64_t played) const {
    if (piece_start_.empty())
        return 0;
    // The last piece starting at or before `played`: with starts 0, 48000 and 96000, 47999 gives
    // piece 0 and 48000 gives piece 1. Anything past the end gives the last piece.
    const auto after = std::upper_bound(piece_start_.begin(), piece_start_.end(), played);
    return after == piece_start_.begin()
               ? 0
               : static_cast<std::size_t>(after - piece_start_.begin()) - 1;
}

std::int64_t PlaybackFeed::step_at(std::int64_t played) const {
    if (played < 0 || played >= sound_total_)
        return -1;
    const std::size_t index = piece_at(played);
    const PlaybackPiece& planned = schedule_.pieces[index];
    const std::int64_t position =
        schedule_.sample_of(planned.first) + (played - piece_start_[index]);
    // The division is only a first guess, because sample_of rounds. At 29.97 steps per second step
    // 2 begins at sample 3203 (3203.2 rounded), yet 3203 divides back to 1.9999; the loops below
    // settle on the step that sample_of agrees with.
    auto step = static_cast<std::int64_t>(
        std::floor(static_cast<double>(position) * schedule_.rate / kPlaybackSampleRate));
    while (schedule_.sample_of(step + 1) <= position)
        ++step;
    while (step > 0 && schedule_.sample_of(step) > position)
        --step;
    return std::clamp(step, planned.first, planned.end - 1);
}

double PlaybackFeed::input_time_at(std::int64_t played) const {
    if (schedule_.pieces.empty())
        return 0.0;
    const std::size_t index = piece_at(std::clamp<std::int64_t>(played, 0, sound_total_));
    const PlaybackPiece& planned = schedule_.pieces[index];
    // At the very end this reaches the last piece's full length and so gives its end time, where
    // step_at gives -1.
    const std::int64_t into = std::min(std::max<std::int64_t>(0, played - piece_start_[index]),
                                       schedule_.piece_samples(index));
    return static_cast<double>(schedule_.sample_of(planned.first) + into) / kPlaybackSampleRate;
}

bool PlaybackFeed::take_picture(std::size_t index) {
    Piece& current = piece(index);
    const PlaybackPiece& planned = schedule_.pieces[index];
    if (current.picture == nullptr || current.pictures_taken >= planned.end - planned.first)
        return false;
    const std::size_t bytes = source_.picture.frame_bytes();
    if (partial_.size() != bytes) {
        partial_.assign(bytes, 0);
        partial_fill_ = 0;
    }
    // A picture can arrive in many parts; the fill level carries over between calls until it is
    // complete.
    partial_fill_ += current.picture->read(reinterpret_cast<char*>(partial_.data()) + partial_fill_,
                                           bytes - partial_fill_);
    if (partial_fill_ < bytes) {
        if (current.picture->ended())
            note_error(current.picture.get());
        return false;
    }
    partial_fill_ = 0;
    // The raw stream carries no frame numbers. Counting works because picture_command writes one
    // picture per input frame, in order.
    shown_.frame = planned.first + current.pictures_taken;
    shown_.size = source_.picture;
    // Trades buffers instead of copying pixels. The first trade brings back an empty one, so it is
    // resized.
    std::swap(shown_.pixels, partial_);
    partial_.resize(bytes);
    ++current.pictures_taken;
    return true;
}

const PlaybackPicture* PlaybackFeed::picture_at(std::int64_t played) {
    if (!schedule_.has_video || schedule_.pieces.empty())
        return nullptr;
    // Held to the last sample, so the final picture stays up after the sound has run out.
    const std::int64_t step = step_at(std::min(played, sound_total_ - 1));
    const std::size_t index = piece_at(played);
    if (index > picture_piece_) {
        picture_piece_ = index;
        // The bytes read so far belong to the former piece's stream and must not be joined to the
        // new one's.
        partial_fill_ = 0;
        drop_finished();
    }
    if (index == picture_piece_) {
        // Pictures on the way are read and replaced: from frame 9 to step 12 takes three. If one
        // is not decoded yet, the latest stays shown.
        while (shown_.frame < step && take_picture(index)) {
        }
    }
    start_ahead();
    return shown_.frame >= 0 ? &shown_ : nullptr;
}

bool PlaybackFeed::wait_for_sound(std::chrono::milliseconds timeout) {
    if (finished())
        return true;
    Piece& current = piece(sound_piece_);
    // The piece is used up but not yet left; the next read_sound moves on, so there is nothing to
    // wait for here.
    if (current.sound_done >= schedule_.piece_samples(sound_piece_))
        return true;
    return current.sound->wait_for(kBytesPerSoundFrame, timeout) || current.sound->ended();
}

bool PlaybackFeed::wait_for_picture(std::int64_t played, std::chrono::milliseconds timeout) {
    if (!schedule_.has_video || played >= sound_total_)
        return true;
    const std::size_t index = piece_at(played);
    // Its decoder is gone, and piece() must not be asked for it.
    if (index < first_piece_)
        return true;
    Piece& current = piece(index);
    if (current.picture == nullptr)
        return true;
    return current.picture->wait_for(source_.picture.frame_bytes() - partial_fill_, timeout) ||
           current.picture->ended();
}

PictureGrab::PictureGrab(const PlaybackSource& source, double rate, std::int64_t frame,
                         std::function<void()> notify)
    : frame_(frame),
      size_(source.picture),
      stream_(
          picture_command(source.ffmpeg, source.input_path, rate, frame, frame + 1, source.picture),
          source.picture.frame_bytes(), std::move(notify)) {}

const PlaybackPicture* PictureGrab::picture() {
    const std::size_t bytes = size_.frame_bytes();
    // Taken only when complete, so no partly read state is needed; later calls return the kept
    // picture.
    if (picture_.frame < 0 && stream_.available() >= bytes) {
        picture_.pixels.resize(bytes);
        stream_.read(reinterpret_cast<char*>(picture_.pixels.data()), bytes);
        picture_.frame = frame_;
        picture_.size = size_;
    }
    return picture_.frame >= 0 ? &picture_ : nullptr;
}

// True also when decoding failed, so picture() can still return null afterwards.
bool PictureGrab::done() const {
    return picture_.frame >= 0 || stream_.available() >= size_.frame_bytes() || stream_.ended();
}

bool PictureGrab::wait(std::chrono::milliseconds timeout) {
    return stream_.wait_for(size_.frame_bytes(), timeout) || stream_.ended();
}

}  // namespace tarnwick
