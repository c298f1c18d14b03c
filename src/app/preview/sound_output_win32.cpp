// The sound output of the Windows build: the system's default sound device through waveOut
// (winmm), which every Windows has, so the build needs no Qt Multimedia. A device that cannot be
// opened (no sound card, wine without sound) hands over to the stand-in, which says so.
// mmsystem.h needs the types of windows.h first.
// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "app/preview/silent_sound_output.h"
#include "engine/playback/playback_schedule.h"

namespace tarnwick {

namespace {

constexpr int kFeedMs = 10;
// Four buffers of 40 ms in flight: a sixth of a second queued, enough that a busy machine does
// not starve the device, little enough that a stop or a seek is heard at once.
constexpr std::size_t kBuffers = 4;
constexpr std::size_t kBufferFrames = kPlaybackSampleRate / 25;
// The device starts once a tenth of a second is queued (or half a second has passed): started on
// the first few samples it would run dry at once and play a gap.
constexpr std::int64_t kPrimeFrames = kPlaybackSampleRate / 10;
constexpr qint64 kLongestPrimeMs = 500;

WAVEFORMATEX playback_format() {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = kPlaybackChannels;
    format.nSamplesPerSec = kPlaybackSampleRate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = static_cast<WORD>(format.nChannels * format.wBitsPerSample / 8);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    return format;
}

// One buffer the device plays from, with its header; prepared for one device at a time.
struct WaveBuffer {
    WAVEHDR header{};
    std::vector<std::int16_t> samples =
        std::vector<std::int16_t>(kBufferFrames * kPlaybackChannels);
    bool prepared = false;
    bool queued = false;

    // Whether the device is done with it (or never had it). The device sets WHDR_DONE from its
    // own thread.
    bool free() const {
        return !queued || (static_cast<volatile const DWORD&>(header.dwFlags) & WHDR_DONE) != 0;
    }
};

// An open waveOut device and the buffers it plays: reset, unprepared and closed when it goes, so
// that no buffer is freed while the device still reads it.
class WaveOutDevice {
public:
    // The default device, opened for the playback format and paused; nothing when it cannot be.
    static std::unique_ptr<WaveOutDevice> open() {
        HWAVEOUT handle = nullptr;
        WAVEFORMATEX format = playback_format();
        if (waveOutOpen(&handle, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR)
            return nullptr;
        auto device = std::unique_ptr<WaveOutDevice>(new WaveOutDevice(handle));
        waveOutPause(handle);
        for (WaveBuffer& buffer : device->buffers_) {
            buffer.header.lpData = reinterpret_cast<LPSTR>(buffer.samples.data());
            buffer.header.dwBufferLength = static_cast<DWORD>(buffer.samples.size() * 2);
            if (waveOutPrepareHeader(handle, &buffer.header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
                return nullptr;
            buffer.prepared = true;
        }
        return device;
    }

    WaveOutDevice(const WaveOutDevice&) = delete;
    WaveOutDevice& operator=(const WaveOutDevice&) = delete;

    ~WaveOutDevice() {
        // Reset hands every queued buffer back at once; only then may the headers go.
        waveOutReset(handle_);
        for (WaveBuffer& buffer : buffers_) {
            if (buffer.prepared)
                waveOutUnprepareHeader(handle_, &buffer.header, sizeof(WAVEHDR));
        }
        waveOutClose(handle_);
    }

    // A buffer the device is done with, to fill; nothing while all are in flight.
    WaveBuffer* free_buffer() {
        for (WaveBuffer& buffer : buffers_) {
            if (buffer.free())
                return &buffer;
        }
        return nullptr;
    }

    // Queues the first `frames` sample frames of `buffer`.
    bool write(WaveBuffer& buffer, std::size_t frames) {
        buffer.header.dwBufferLength = static_cast<DWORD>(frames * kPlaybackChannels * 2);
        buffer.header.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
        buffer.queued = true;
        if (waveOutWrite(handle_, &buffer.header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR)
            return true;
        buffer.queued = false;
        return false;
    }

    bool idle() const {
        return std::all_of(buffers_.begin(), buffers_.end(),
                           [](const WaveBuffer& buffer) { return buffer.free(); });
    }

    void restart() { waveOutRestart(handle_); }

    // The sample frames played since the device was opened, as the device counts them.
    std::int64_t position() const {
        MMTIME time{};
        time.wType = TIME_SAMPLES;
        if (waveOutGetPosition(handle_, &time, sizeof(MMTIME)) != MMSYSERR_NOERROR ||
            time.wType != TIME_SAMPLES)
            return 0;
        return static_cast<std::int64_t>(time.u.sample);
    }

private:
    explicit WaveOutDevice(HWAVEOUT handle) : handle_(handle) {}

    HWAVEOUT handle_;
    std::array<WaveBuffer, kBuffers> buffers_;
};

// Fills the device's free buffers from the pulled sound every 10 ms; the device's own count of
// what it has played is the clock.
class WaveOutOutput : public SoundOutput {
public:
    WaveOutOutput() : fallback_("Sound is unavailable: the sound device could not be opened.") {
        feed_.setInterval(kFeedMs);
        feed_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&feed_, &QTimer::timeout, [this] { push(); });
    }

    ~WaveOutOutput() override { stop(); }

    bool audible() const override { return !failed_; }
    QString unavailable_reason() const override {
        return failed_ ? fallback_.unavailable_reason() : QString();
    }

    void start(Pull pull) override {
        stop();
        if (!failed_)
            device_ = WaveOutDevice::open();
        if (!device_) {
            failed_ = true;
            fallback_.start(std::move(pull));
            return;
        }
        pull_ = std::move(pull);
        written_ = 0;
        running_ = false;
        since_start_.start();
        push();
        feed_.start();
    }

    void stop() override {
        feed_.stop();
        fallback_.stop();
        device_.reset();
        pull_ = nullptr;
    }

    std::int64_t played_frames() const override {
        if (failed_)
            return fallback_.played_frames();
        if (!device_ || !running_)
            return 0;
        // A device that ran out of sound has played all of it.
        if (device_->idle())
            return written_;
        return std::min(device_->position(), written_);
    }

private:
    void push() {
        if (!device_ || !pull_)
            return;
        while (WaveBuffer* buffer = device_->free_buffer()) {
            const std::size_t got = pull_(buffer->samples.data(), kBufferFrames);
            if (got == 0 || !device_->write(*buffer, got))
                break;
            written_ += static_cast<std::int64_t>(got);
        }
        if (!running_ && (written_ >= kPrimeFrames || since_start_.elapsed() >= kLongestPrimeMs)) {
            device_->restart();
            running_ = true;
        }
    }

    SilentSoundOutput fallback_;
    bool failed_ = false;
    Pull pull_;
    std::unique_ptr<WaveOutDevice> device_;
    QTimer feed_;
    std::int64_t written_ = 0;
    bool running_ = false;  // the device plays; until then it is paused while it is primed
    QElapsedTimer since_start_;
};

}  // namespace

std::unique_ptr<SoundOutput> make_sound_output() {
    if (waveOutGetNumDevs() == 0)
        return std::make_unique<SilentSoundOutput>("Sound is unavailable: no sound device found.");
    // Asks the device whether it takes the format without opening it.
    WAVEFORMATEX format = playback_format();
    if (waveOutOpen(nullptr, WAVE_MAPPER, &format, 0, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR) {
        return std::make_unique<SilentSoundOutput>(
            "Sound is unavailable: the sound device takes no 48 kHz stereo sound.");
    }
    return std::make_unique<WaveOutOutput>();
}

}  // namespace tarnwick
