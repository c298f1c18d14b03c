#include "app/preview/silent_sound_output.h"

#include <algorithm>

#include "engine/playback/playback_schedule.h"

namespace tarnwick {

namespace {

// A device takes its sound in small periods; so does the stand-in.
constexpr int kPeriodMs = 10;
// After a stall (a busy machine) the stand-in catches up by at most this much at once.
constexpr qint64 kMostMsAtOnce = 200;

}  // namespace

SilentSoundOutput::SilentSoundOutput(QString reason) : reason_(std::move(reason)) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kPeriodMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
}

SilentSoundOutput::~SilentSoundOutput() = default;

void SilentSoundOutput::start(Pull pull) {
    pull_ = std::move(pull);
    played_ = 0;
    clock_.start();
    last_tick_ms_ = 0;
    timer_.start();
}

void SilentSoundOutput::stop() {
    timer_.stop();
    pull_ = nullptr;
}

void SilentSoundOutput::tick() {
    if (!pull_)
        return;
    const qint64 now = clock_.elapsed();
    const qint64 due_ms = std::min(now - last_tick_ms_, kMostMsAtOnce);
    last_tick_ms_ = now;
    const auto frames = static_cast<std::size_t>(due_ms * kPlaybackSampleRate / 1000);
    if (frames == 0)
        return;
    buffer_.resize(frames * kPlaybackChannels);
    // What the player could not deliver in time is not played: the clock waits for it.
    played_ += static_cast<std::int64_t>(pull_(buffer_.data(), frames));
}

}  // namespace tarnwick
