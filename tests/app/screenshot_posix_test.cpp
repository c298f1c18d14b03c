/*
 * Drives the main window, its About window and the preview through a fixed series of states and
 * saves a picture of each. One test plays the series in this process; another starts this program
 * again under a virtual X server, where a third test plays it. An environment variable tells the
 * two processes apart, and each test skips itself on the wrong side of it. The scenes share one
 * window and one temporary folder, so a run or render is cancelled and waited for before the
 * series moves on.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/gui_fixture.h"
#include "app/main/main_window.h"
#include "app/preview/preview_player.h"
#include "app/preview/preview_window.h"
#include "app/preview/timeline_view.h"
#include "app/startup/startup_fixture.h"
#include "support/test_support.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

// The tests ask only whether this variable exists, not what it holds, so an empty value counts as
// set too.
const char* const x11_scenes_variable = "TARNWICK_X11_SCENES";

fs::path screenshot_folder() {
    const fs::path folder = fs::path(TARNWICK_SOURCE_DIR) / "build" / "screenshots";
    fs::create_directories(folder);
    return folder;
}

// Brings the main window up idle, during a run and with the About window in front, and takes a
// picture of each: of the widget itself on the offscreen platform, of the whole X screen when
// `x11` is set.
void show_scenes(bool x11) {
    auto picture = [&](QWidget* widget, const std::string& name) {
        // The condition never holds, so events run for the whole wait and the widget can paint
        // before it is captured. X gets longer because a separate process reads the picture from
        // the server's screen.
        process_events_until([] { return false; }, std::chrono::milliseconds(x11 ? 600 : 100));
        if (x11) {
            const fs::path file = screenshot_folder() / (name + "_x11.png");
            EXPECT_EQ(shell("import -window root '" + file.string() + "'"), 0);
            EXPECT_TRUE(fs::exists(file));
        } else {
            save_screenshot(widget, name + "_offscreen");
        }
    };

    TempFolder folder("tarnwick_scenes_");
    make_talk_video(folder / "lecture.mp4", 20);
    auto gui = make_main_window();
    gui->center_window();
    gui->root->show();
    gui->log("Ready for a video.");
    picture(gui->root, "main_window_idle");

    gui->input_entry->setText(QString::fromStdString((folder / "lecture.mp4").string()));
    gui->output_entry->setText(
        QString::fromStdString((folder / "lecture_no_silence.mp4").string()));
    gui->process_btn->click();
    // A failed ASSERT returns from show_scenes only, not from the calling test, and leaves the
    // remaining pictures untaken.
    ASSERT_TRUE(process_events_until([&] { return panel_has_line_starting(*gui, "Running: "); }));
    picture(gui->root, "main_window_running");
    gui->cancel_btn->click();
    ASSERT_TRUE(process_events_until([&] { return !gui->processing; }));

    gui->show_about();
    QDialog* about = gui->root->findChild<QDialog*>("about_window");
    ASSERT_NE(about, nullptr);
    picture(about, "about_window");
    about->close();

    // The preview on a minute of speech-like sound: phrases that swell and fade, syllables, a
    // room's noise floor at about -48 dB, and pauses of 0.3 to 2 seconds.
    const fs::path talk = folder / "talk.mp4";
    // Gives 0 inside a pause and 1 elsewhere, repeating every 13 seconds: at t = 17.5, mod is 4.5,
    // which lies between 4 and 5.2, so the voice is silent.
    const std::string pauses =
        "not(between(mod(t,13),4,5.2)+between(mod(t,13),7,7.3)+between(mod(t,13),9.5,11.5))";
    // The three sines add up to at most 1.75, so the voice stays below 0.35 * 1.75 = 0.61 and does
    // not clip. The noise is added outside the product with the pauses and so goes on through
    // them.
    const std::string voice =
        "0.35*(sin(2*PI*170*t)+0.5*sin(2*PI*340*t)+0.25*sin(2*PI*510*t))"
        "*pow(0.5+0.5*sin(2*PI*3.7*t),2)*(0.35+0.65*pow(sin(2*PI*0.11*t),2))";
    make_media(talk,
               "-f lavfi -i testsrc2=size=160x120:rate=30:duration=60 -f lavfi -i "
               "\"aevalsrc=exprs='" +
                   voice + "*" + pauses +
                   "+0.004*(2*random(0)-1)':sample_rate=44100:duration=60\" -c:v "
                   "libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest");
    gui->input_entry->setText(QString::fromStdString(talk.string()));
    gui->output_entry->setText(QString::fromStdString((folder / "talk_no_silence.mp4").string()));
    gui->show_preview();
    PreviewWindow* preview = gui->preview;
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(process_events_until([&] { return !preview->analysing(); }));
    ASSERT_NE(preview->plan(), nullptr);
    picture(preview, "preview_window");

    // Playing from the tenth second: the playhead, the picture under it.
    preview->player()->seek(10.0);
    preview->play_action->trigger();
    ASSERT_TRUE(process_events_until([&] { return preview->player()->position() > 11.5; }));
    picture(preview, "preview_playing");
    preview->player()->pause();

    // A cut edited by hand, zoomed in on its first twenty seconds: a pause kept, a stretch of
    // speech removed, and a range selected.
    preview->timeline->zoom_by(3.0, 0);
    const RenderPlan& frames = preview->plan()->frames;
    // A tenth of a second past the end of the first segment falls inside the pause that follows
    // it. The reference into the plan is read before the edit is made and not used afterwards.
    preview->flip_stretch_at(frames.time_of(frames.segments[0].end_frame) + 0.1);
    preview->timeline->set_selection(std::pair{8.0, 8.8});
    // Seconds 8.0 to 8.8 lie in speech, between the pauses ending at 7.3 and starting at 9.5. The
    // next selection is left unedited so that it shows in the picture.
    preview->edit_selection(false);
    preview->timeline->set_selection(std::pair{14.2, 15.0});
    preview->player()->seek(12.0);
    picture(preview, "preview_edited");
    preview->clear_edits();

    preview->render_action->trigger();
    // Also ends when the render finishes early, so a fast machine does not wait for a progress
    // value it has missed.
    ASSERT_TRUE(process_events_until(
        [&] { return !preview->rendering() || preview->progress->value() > 100; }));
    picture(preview, "preview_rendering");
    preview->cancel();
    ASSERT_TRUE(process_events_until([&] { return !preview->rendering(); }));
}

TEST(ScreenshotTest, OffscreenPictures) {
    if (std::getenv(x11_scenes_variable) != nullptr) {
        GTEST_SKIP();
    }
    show_scenes(false);
    // These names must match the ones show_scenes passes to its picture helper.
    for (const char* name :
         {"main_window_idle", "main_window_running", "about_window", "preview_window",
          "preview_playing", "preview_edited", "preview_rendering"}) {
        EXPECT_TRUE(fs::exists(screenshot_folder() / (std::string(name) + "_offscreen.png")));
    }
}

// Runs the scenes below in a child of this test program on a virtual X server.
TEST(ScreenshotTest, PicturesUnderXvfb) {
    // Keeps the child from starting a further child of its own.
    if (std::getenv(x11_scenes_variable) != nullptr) {
        GTEST_SKIP();
    }
    for (const char* tool : {"/usr/bin/xvfb-run", "/usr/bin/Xvfb", "/usr/bin/import"}) {
        if (!fs::exists(tool)) {
            GTEST_SKIP() << "needs " << tool;
        }
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // The child's output is discarded, so its exit status and the picture files are all that
    // report a failure. The time limit ends a hung child with a non-zero status.
    const int status = shell(std::string("env ") + x11_scenes_variable +
                             "=1 QT_QPA_PLATFORM=xcb timeout 300 xvfb-run -a -s '-screen 0 "
                             "1024x768x24' '" +
                             self + "' --gtest_filter=X11Scenes.* >/dev/null 2>&1");
    EXPECT_EQ(status, 0);
    for (const char* name :
         {"main_window_idle", "main_window_running", "about_window", "preview_window",
          "preview_playing", "preview_edited", "preview_rendering"}) {
        EXPECT_TRUE(fs::exists(screenshot_folder() / (std::string(name) + "_x11.png")));
    }
}

TEST(X11Scenes, Pictures) {
    if (std::getenv(x11_scenes_variable) == nullptr) {
        GTEST_SKIP() << "runs only inside ScreenshotTest.PicturesUnderXvfb";
    }
    // Qt picks its platform when the application object is built and allows one such object per
    // process, so none may exist before the variable below is set.
    ASSERT_EQ(QApplication::instance(), nullptr);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // QApplication keeps references to argc and argv, so both must live as long as it does.
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);  // never destroyed, as elsewhere
    (void)app;
    ASSERT_EQ(QApplication::platformName(), "xcb");
    show_scenes(true);
}

}  // namespace
}  // namespace tarnwick::test
