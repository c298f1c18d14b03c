#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <vector>

#include "app/preview/sound_output.h"

namespace tarnwick {

// The stand-in for a sound device: pulls the sound at the pace a device would take it and plays
// nothing. Its clock counts only what the player delivered, so when the decoder falls behind the
// picture waits for the sound instead of running ahead of it.
class SilentSoundOutput : public SoundOutput {
public:
    explicit SilentSoundOutput(QString reason);
    ~SilentSoundOutput() override;

    bool audible() const override { return false; }
    QString unavailable_reason() const override { return reason_; }
    void start(Pull pull) override;
    void stop() override;
    std::int64_t played_frames() const override { return played_; }

private:
    void tick();

    QString reason_;
    Pull pull_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_tick_ms_ = 0;
    std::int64_t played_ = 0;
    std::vector<std::int16_t> buffer_;
};

}  // namespace tarnwick
