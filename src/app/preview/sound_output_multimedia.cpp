// The sound output of a build with Qt Multimedia: the system's default sound device, or the
// stand-in where the machine has none (or it cannot be opened).
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMediaDevices>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/preview/silent_sound_output.h"
#include "engine/playback/playback_schedule.h"

namespace tarnwick {

namespace {

constexpr int kFeedMs = 10;
constexpr int kBytesPerFrame = 2 * kPlaybackChannels;

QAudioFormat playback_format() {
    QAudioFormat format;
    format.setSampleRate(kPlaybackSampleRate);
    format.setChannelCount(kPlaybackChannels);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

// Pushes the pulled sound into a QAudioSink as fast as it has room, every 10 ms; the device's own
// count of what it has played is the clock. A device that fails to open hands over to the
// stand-in, which then says so.
class AudioSinkOutput : public SoundOutput {
public:
    explicit AudioSinkOutput(const QAudioDevice& device)
        : device_(device),
          fallback_("Sound is unavailable: the sound device could not be opened.") {
        feed_.setInterval(kFeedMs);
        feed_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&feed_, &QTimer::timeout, [this] { push(); });
    }

    ~AudioSinkOutput() override { stop(); }

    bool audible() const override { return !failed_; }
    QString unavailable_reason() const override {
        return failed_ ? fallback_.unavailable_reason() : QString();
    }

    void start(Pull pull) override {
        stop();
        if (failed_) {
            fallback_.start(std::move(pull));
            return;
        }
        pull_ = std::move(pull);
        written_ = 0;
        primed_ = false;
        primer_.clear();
        since_start_.start();
        sink_ = std::make_unique<QAudioSink>(device_, playback_format());
        // A quarter of a second: enough that a busy machine does not starve the device.
        sink_->setBufferSize(kPlaybackSampleRate / 4 * kBytesPerFrame);
        io_ = sink_->start();
        if (io_ == nullptr || sink_->error() != QAudio::NoError) {
            failed_ = true;
            sink_.reset();
            io_ = nullptr;
            fallback_.start(std::move(pull_));
            return;
        }
        push();
        feed_.start();
    }

    void stop() override {
        feed_.stop();
        fallback_.stop();
        if (sink_) {
            sink_->stop();
            sink_.reset();
        }
        io_ = nullptr;
        pull_ = nullptr;
    }

    std::int64_t played_frames() const override {
        if (failed_)
            return fallback_.played_frames();
        if (!sink_)
            return 0;
        // A device that ran out of sound has played all of it (its count of microseconds would
        // leave the last sample frame unheard).
        if (sink_->state() == QAudio::IdleState)
            return written_;
        const auto heard = std::llround(static_cast<double>(sink_->processedUSecs()) *
                                        kPlaybackSampleRate / 1000000.0);
        return std::min<std::int64_t>(heard, written_);
    }

private:
    void push() {
        if (!sink_ || io_ == nullptr || !pull_)
            return;
        if (!primed_ && !prime())
            return;
        const auto frames = static_cast<std::size_t>(sink_->bytesFree() / kBytesPerFrame);
        if (frames == 0)
            return;
        buffer_.resize(frames * kPlaybackChannels);
        const std::size_t got = pull_(buffer_.data(), frames);
        if (got == 0)
            return;
        io_->write(reinterpret_cast<const char*>(buffer_.data()),
                   static_cast<qint64>(got * kBytesPerFrame));
        written_ += static_cast<std::int64_t>(got);
    }

    // The device starts once a tenth of a second is decoded (or half a second has passed):
    // started on the first few samples it would run dry at once and play a gap.
    bool prime() {
        const std::size_t have = primer_.size() / kPlaybackChannels;
        if (have < kPrimeFrames) {
            primer_.resize(kPrimeFrames * kPlaybackChannels);
            const std::size_t got =
                pull_(primer_.data() + have * kPlaybackChannels, kPrimeFrames - have);
            primer_.resize((have + got) * kPlaybackChannels);
        }
        if (primer_.size() / kPlaybackChannels < kPrimeFrames && since_start_.elapsed() < 500)
            return false;
        io_->write(reinterpret_cast<const char*>(primer_.data()),
                   static_cast<qint64>(primer_.size() * 2));
        written_ += static_cast<std::int64_t>(primer_.size() / kPlaybackChannels);
        primer_.clear();
        primed_ = true;
        return true;
    }

    static constexpr std::size_t kPrimeFrames = kPlaybackSampleRate / 10;

    QAudioDevice device_;
    SilentSoundOutput fallback_;
    bool failed_ = false;
    Pull pull_;
    std::unique_ptr<QAudioSink> sink_;
    QIODevice* io_ = nullptr;
    QTimer feed_;
    std::int64_t written_ = 0;
    std::vector<std::int16_t> buffer_;
    bool primed_ = false;
    std::vector<std::int16_t> primer_;
    QElapsedTimer since_start_;
};

}  // namespace

std::unique_ptr<SoundOutput> make_sound_output() {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return std::make_unique<SilentSoundOutput>("Sound is unavailable: no sound device found.");
    if (!device.isFormatSupported(playback_format())) {
        return std::make_unique<SilentSoundOutput>(
            "Sound is unavailable: the sound device takes no 48 kHz stereo sound.");
    }
    return std::make_unique<AudioSinkOutput>(device);
}

}  // namespace tarnwick
