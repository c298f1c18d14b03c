#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace tarnwick {

// Where the preview's sound goes: 48 kHz, two channels, 16-bit samples, pulled from the player as
// the output takes them. The output's clock (played_frames) drives the picture, so picture and
// sound stay in step. UI thread only.
class SoundOutput {
public:
    // Writes up to `frames` stereo sample frames to `samples`; returns how many it wrote (fewer
    // while the decoder has not caught up).
    using Pull = std::function<std::size_t(std::int16_t* samples, std::size_t frames)>;

    virtual ~SoundOutput() = default;

    // Whether the sound reaches a device; when it does not, why (for the user).
    virtual bool audible() const = 0;
    virtual QString unavailable_reason() const = 0;

    // Starts pulling (a running output starts over); stop() ends it and drops what waits.
    virtual void start(Pull pull) = 0;
    virtual void stop() = 0;
    // The sample frames heard since start(): never more than were pulled.
    virtual std::int64_t played_frames() const = 0;
};

// The output of this build: the system's default sound device through Qt Multimedia where the
// build has it and the machine has a device; otherwise a stand-in that plays nothing and says
// why, keeping time as a device would.
std::unique_ptr<SoundOutput> make_sound_output();

}  // namespace tarnwick
