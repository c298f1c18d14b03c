#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/playback/child_output_stream.h"
#include "engine/playback/playback_commands.h"
#include "engine/playback/playback_schedule.h"

namespace tarnwick {

// The input a playback decodes and how its pictures are shown.
struct PlaybackSource {
    std::string ffmpeg;
    std::string input_path;
    PictureSize picture;  // the size pictures are decoded at
};

// A decoded picture: `size.height` rows of `size.width` BGRA pixels, and the input frame it is.
struct PlaybackPicture {
    std::int64_t frame = -1;
    PictureSize size;
    std::vector<unsigned char> pixels;
};

// Decodes what a schedule plays, ahead of the playback, in ffmpeg children: per piece one child
// writes its pictures and one its sound to pipes, each started with input seeking at the piece's
// start, so a removed stretch costs nothing to skip. The pieces ahead are started early (while at
// least kPiecesAhead of them, or kSecondsAhead of sound, wait), so a joint finds its sound and
// pictures decoded. The consumer pulls the sound as the device takes it and asks for the
// picture at the sound's position, so picture and sound stay in step by construction.
//
// The sound handed out is the cut's sound: each piece gives exactly its share of samples (padded
// with silence where the input ends early) with the render's joint fades applied. Nothing blocks;
// what is not decoded yet is simply not there yet. One thread uses a feed; `notify` is called on
// decoder threads when new data arrives (hand it on, e.g. post an event). Destroying the feed
// ends and reaps every child.
//
// A feed can also be made ahead, while the playhead rests (`FeedStart::ahead`): it decodes the
// first kAheadSeconds of what plays whole, in children that then end, and starts nothing more
// until its sound is first read. Space then plays from memory at once, and the rest has that long
// to start, which opening a long input needs.
enum class FeedStart { now, ahead };

class PlaybackFeed {
public:
    static constexpr std::size_t kPiecesAhead = 2;
    static constexpr double kSecondsAhead = 4.0;
    static constexpr double kAheadSeconds = 1.0;

    PlaybackFeed(PlaybackSource source, PlaybackSchedule schedule,
                 std::function<void()> notify = {}, FeedStart start = FeedStart::now);
    ~PlaybackFeed();
    PlaybackFeed(const PlaybackFeed&) = delete;
    PlaybackFeed& operator=(const PlaybackFeed&) = delete;

    const PlaybackSchedule& schedule() const { return schedule_; }

    // Up to `frames` stereo sample frames of what plays next, as far as decoded; returns how many
    // were written (2 samples each).
    std::size_t read_sound(std::int16_t* out, std::size_t frames);
    // The sample frames handed out so far, and all that the schedule plays.
    std::int64_t sound_read() const { return sound_read_; }
    std::int64_t sound_total() const { return sound_total_; }
    bool finished() const { return sound_read_ >= sound_total_; }

    // The input time that plays `played` sample frames into the playback (the playhead), and the
    // input frame (grid step) showing then; -1 past the end.
    double input_time_at(std::int64_t played) const;
    std::int64_t step_at(std::int64_t played) const;

    // The picture showing `played` sample frames into the playback: the frame of step_at(played)
    // once it is decoded, else the latest one before it (null before the first). Pictures before
    // it are dropped; asking for an earlier time than before gives the current picture.
    const PlaybackPicture* picture_at(std::int64_t played);

    // A feed made ahead has decoded its start whole (its children have ended); always false for
    // a feed started now.
    bool start_decoded() const;

    // Why decoding failed (the first error of a child), or empty.
    std::string error() const;

    // Waits until the next sound is decoded (or the feed has nothing more), at most `timeout`.
    // For benchmarks and tests, which have no event loop.
    bool wait_for_sound(std::chrono::milliseconds timeout);
    // The same for the picture of step_at(played).
    bool wait_for_picture(std::int64_t played, std::chrono::milliseconds timeout);

private:
    struct Piece {
        std::unique_ptr<ChildOutputStream> picture;
        std::unique_ptr<ChildOutputStream> sound;
        std::int64_t sound_done = 0;      // sample frames handed out
        std::int64_t pictures_taken = 0;  // frames read from the picture stream
    };

    // The piece that plays at `played`, and where it starts.
    std::size_t piece_at(std::int64_t played) const;
    Piece& piece(std::size_t index);
    void start_ahead();
    void drop_finished();
    bool take_picture(std::size_t index);
    void note_error(const ChildOutputStream* stream);

    PlaybackSource source_;
    PlaybackSchedule schedule_;
    std::function<void()> notify_;
    std::vector<std::int64_t> piece_start_;  // in sample frames of the playback
    std::int64_t sound_total_ = 0;
    std::int64_t sound_read_ = 0;
    std::size_t sound_piece_ = 0;  // the piece the sound is in
    std::size_t picture_piece_ = 0;
    std::deque<Piece> pieces_;  // decoders of pieces first_piece_ onwards
    std::size_t first_piece_ = 0;
    std::size_t ahead_pieces_ = 0;  // of a feed made ahead: the pieces decoded before reading
    bool reading_ = false;          // the sound has been read
    PlaybackPicture shown_;
    std::vector<unsigned char> partial_;  // a picture read in part
    std::size_t partial_fill_ = 0;
    std::string error_;
};

// One picture of the input decoded on its own: the frame under a paused or dragged playhead.
class PictureGrab {
public:
    PictureGrab(const PlaybackSource& source, double rate, std::int64_t frame,
                std::function<void()> notify = {});
    std::int64_t frame() const { return frame_; }
    // The picture once it is decoded; null before (and when the input has no such frame).
    const PlaybackPicture* picture();
    // Nothing more will come: the picture is there, or decoding failed.
    bool done() const;
    bool wait(std::chrono::milliseconds timeout);

private:
    std::int64_t frame_;
    PictureSize size_;
    ChildOutputStream stream_;
    PlaybackPicture picture_;
};

}  // namespace tarnwick
