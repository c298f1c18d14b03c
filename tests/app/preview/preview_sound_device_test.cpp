#include <gtest/gtest.h>

#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/gui_fixture.h"
#include "app/preview/preview_player.h"
#include "app/preview/preview_window.h"
#include "app/startup/startup_fixture.h"
#include "app/text_variable.h"
#include "platform/process.h"
#include "support/counter_media.h"
#include "support/test_support.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

const std::vector<double> kClicks = {0.5, 1.15, 2.22, 2.95, 3.82, 5.0};

// A PulseAudio server of the test's own with one null sink, "tap", whose monitor is recorded:
// what the program plays through Qt Multimedia arrives there as it would at a sound card.
class SoundServer {
public:
    explicit SoundServer(const fs::path& folder) : folder_(folder) {
        const std::string socket = (folder / "native").string();
        server_ = platform::ChildProcess::start(
                      {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                       "--use-pid-file=no", "--log-target=stderr", "-L",
                       "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
                       "module-null-sink sink_name=tap rate=48000 channels=2"},
                      platform::OutputMode::capture)
                      .child;
        address_ = "unix:" + socket;
    }
    const std::string& address() const { return address_; }
    bool running() const { return server_ != nullptr; }

    // Whether the server answers, asked the way any client asks.
    bool answers() {
        if (server_)
            server_->wait_for(std::chrono::milliseconds(0));  // drains its log
        return shell("PULSE_SERVER=" + shell_quoted(address_) + " pactl info >/dev/null 2>&1") == 0;
    }

    // Starts recording what the sink plays, as 48 kHz 16-bit stereo.
    void record() {
        recorder_ = platform::ChildProcess::start(
                        {"parec", "--server=" + address_, "-d", "tap.monitor", "--raw",
                         "--rate=48000", "--channels=2", "--format=s16le"},
                        platform::OutputMode::capture,
                        [this](std::string_view bytes) { recorded_.append(bytes); })
                        .child;
    }
    bool recording() const { return recorder_ != nullptr; }
    // Takes in what the recorder has written so far.
    void drain() {
        if (recorder_)
            recorder_->wait_for(std::chrono::milliseconds(0));
    }
    std::vector<float> recorded() const {
        std::vector<std::int16_t> stereo(recorded_.size() / 2);
        std::copy_n(recorded_.data(), stereo.size() * 2, reinterpret_cast<char*>(stereo.data()));
        return mono_of(stereo);
    }

private:
    fs::path folder_;
    std::string address_;
    std::unique_ptr<platform::ChildProcess> server_;
    std::unique_ptr<platform::ChildProcess> recorder_;
    std::string recorded_;
};

// With a sound server the preview plays through Qt Multimedia's QAudioSink, not the stand-in:
// the cut's clicks come out of the sink spaced as the plan places them, and the picture follows
// the device's clock to the last frame.
TEST(PreviewSoundDeviceTest, PlaysThroughASoundServer) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    for (const char* tool : {"/usr/bin/pulseaudio", "/usr/bin/parec", "/usr/bin/pactl"}) {
        if (!fs::exists(tool))
            GTEST_SKIP() << "needs " << tool << " (scripts/setup.sh installs it)";
    }
    TempFolder folder("tarnwick_sound_server_");
    ScopedEnv runtime("XDG_RUNTIME_DIR", folder.path().string());
    ScopedEnv home("HOME", folder.path().string());
    SoundServer server(folder.path());
    ASSERT_TRUE(server.running());
    ASSERT_TRUE(process_events_until([&] { return server.answers(); }));
    ScopedEnv pulse("PULSE_SERVER", server.address());

    ensure_qt_application();
    TextVariable input_var;
    TextVariable output_var;
    PreviewWindow::Links links;
    links.input = &input_var;
    links.output = &output_var;
    auto* preview = new PreviewWindow(std::move(links));
    if (!preview->player()->sound_audible()) {
        delete preview;
        GTEST_SKIP() << "Qt Multimedia looked for a sound device before this test started its "
                        "server (run the test on its own, as ctest does)";
    }
    const fs::path input = folder / "counter.mp4";
    make_counter_video(input, "30", 6, tone_with_clicks(kClicks));
    preview->load(QString::fromStdString(input.string()));
    ASSERT_TRUE(process_events_until([&] { return !preview->analysing(); }));
    ASSERT_NE(preview->plan(), nullptr);
    const RenderPlan frames = preview->plan()->frames;

    server.record();
    ASSERT_TRUE(server.recording());
    preview->play_action->trigger();
    ASSERT_TRUE(preview->player()->playing());
    ASSERT_TRUE(process_events_until([&] {
        server.drain();
        return !preview->player()->playing();
    }));
    EXPECT_TRUE(process_events_until([&] {
        return preview->player()->picture_frame() == frames.segments.back().end_frame - 1;
    }));
    // What the sink still holds plays out.
    ASSERT_TRUE(process_events_until([&] {
        server.drain();
        return click_starts(server.recorded()).size() >= kClicks.size();
    }));

    std::vector<double> predicted;
    double placed = 0.0;
    for (const FrameSegment& segment : frames.segments) {
        const double start = frames.time_of(segment.first_frame);
        for (double click : kClicks) {
            if (click >= start && click < frames.time_of(segment.end_frame))
                predicted.push_back(placed + click - start);
        }
        placed += frames.time_of(segment.end_frame - segment.first_frame);
    }
    const std::vector<double> heard = click_starts(server.recorded());
    ASSERT_EQ(heard.size(), predicted.size());
    // The recording starts before the sound; from the first click on, each lands where the plan
    // puts it, within a frame (across the joints too: no gap, nothing doubled).
    for (std::size_t i = 1; i < heard.size(); ++i) {
        EXPECT_NEAR(heard[i] - heard[0], predicted[i] - predicted[0], frames.frame_duration())
            << "click " << i;
    }
    delete preview;
}

}  // namespace
}  // namespace tarnwick::test
