/*
 * Builds a real SimpleGUI under replaced StartupActions and checks which windows stand on the
 * screen afterwards. The actions have to be in place before the window is built, because the
 * constructor itself puts up the splash and runs the tool check. The main window's visibility is
 * the chief evidence: it stays hidden until close_splash_screen has had a splash to close.
 * Captured standard output and recorded pauses show whether a call did anything besides.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/main/main_window.h"
#include "app/simple_gui.h"
#include "app/startup/splash_screen.h"
#include "app/startup/startup_actions.h"
#include "app/startup/startup_fixture.h"

namespace tarnwick::test {
namespace {

class SplashStartupTest : public ::testing::Test {
protected:
    void SetUp() override { ensure_qt_application(); }

    // The pauses (in milliseconds) that `action` makes on the UI thread, made at once.
    static std::vector<int> pauses_during(const std::function<void()>& action) {
        std::vector<int> pauses;
        // Only pause is replaced here. The other actions are the defaults of StartupActions, not
        // those of the calling test, so `action` should be limited to calls that need no other
        // replacement.
        StartupActions recording;
        recording.pause = [&pauses](std::chrono::milliseconds time) {
            pauses.push_back(static_cast<int>(time.count()));
        };
        // Declared after `pauses`, so the recording actions are withdrawn before the vector they
        // write to goes away.
        ScopedStartupActions scoped(recording);
        action();
        return pauses;
    }
};

TEST_F(SplashStartupTest, StartShowsTheSplashBeforeTheCheckAndKeepsTheMainWindowHidden) {
    ScopedStartupActions actions(passing_actions());
    // Started before the constructor, because the splash and its wait both happen inside it.
    QElapsedTimer clock;
    clock.start();
    SimpleGUI gui;
    EXPECT_GE(clock.elapsed(), 500);  // the splash is given half a second to be seen
    ASSERT_TRUE(gui.splash_screen);
    EXPECT_EQ(gui.splash_screen->parent, gui.root.data());
    EXPECT_EQ(gui.splash_screen->splash->windowTitle(), "Tarnwick");
    EXPECT_TRUE(gui.splash_screen->splash->isVisible());
    // The check ran with the splash up and left its first message there.
    EXPECT_EQ(gui.splash_screen->loading_label->text(), "Checking for FFmpeg...");
    EXPECT_FALSE(gui.root->isVisible());
}

TEST_F(SplashStartupTest, FailingSplashIsReportedAndTheStartGoesOn) {
    StartupActions test_actions = passing_actions();
    test_actions.make_splash = [](QWidget*, const std::string&,
                                  const std::string&) -> std::unique_ptr<SplashScreen> {
        throw std::runtime_error("no screen for the splash");
    };
    ScopedStartupActions actions(test_actions);
    ::testing::internal::CaptureStdout();
    SimpleGUI gui;
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The whole output is compared, so the message must appear once and nothing else may be
    // printed during the start.
    EXPECT_EQ(out, "Error creating splash screen: no screen for the splash\n");
    EXPECT_FALSE(gui.start_failed());
    EXPECT_FALSE(gui.splash_screen);
    const std::vector<std::string> lines = log_lines(gui);
    ASSERT_FALSE(lines.empty());
    // The first and last lines together show that the check ran to its end without a splash.
    EXPECT_EQ(lines.front(), "Checking for FFmpeg...");
    EXPECT_EQ(lines.back(), "✓ All required components found");
}

TEST_F(SplashStartupTest, CloseSplashScreenShowsTheMainWindowOnceAndThenDoesNothing) {
    ScopedStartupActions actions(passing_actions());
    SimpleGUI gui;
    ASSERT_TRUE(gui.splash_screen);
    // Taken before the close, which empties gui.splash_screen. A QPointer turns null when its
    // widget is deleted, so it tells a destroyed splash from one that is merely hidden.
    QPointer<QWidget> window = gui.splash_screen->splash.data();

    ::testing::internal::CaptureStdout();
    gui.close_splash_screen();
    EXPECT_FALSE(gui.splash_screen);
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(gui.root->isVisible());

    // The second call finds no splash. The capture begun before the first call is still running,
    // so its empty result covers both.
    const std::vector<int> pauses = pauses_during([&] { gui.close_splash_screen(); });
    EXPECT_TRUE(pauses.empty()) << "a pause with nothing to close";
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(gui.root->isVisible());
}

TEST_F(SplashStartupTest, CloseSplashScreenWithoutASplashLeavesTheMainWindowHidden) {
    StartupActions test_actions = passing_actions();
    // A null splash without an exception is the other way to start without one, besides the
    // throwing factory above.
    test_actions.make_splash = [](QWidget*, const std::string&, const std::string&) {
        return std::unique_ptr<SplashScreen>();
    };
    ScopedStartupActions actions(test_actions);
    SimpleGUI gui;
    ASSERT_FALSE(gui.splash_screen);
    const std::vector<int> pauses = pauses_during([&] { gui.close_splash_screen(); });
    EXPECT_TRUE(pauses.empty()) << "a pause with nothing to close";
    EXPECT_FALSE(gui.root->isVisible());
}

TEST_F(SplashStartupTest, ClosingRightAfterRaiseAgainLeavesNoWindowOnTop) {
    ScopedStartupActions actions(passing_actions());
    SimpleGUI gui;
    gui.splash_screen->raise_again();
    gui.close_splash_screen();
    QElapsedTimer clock;
    clock.start();
    // Events and timers that fall due within 250 ms get their turn, so anything raise_again left
    // pending would show its effect before the flags are read.
    while (clock.elapsed() < 250)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // topLevelWidgets also lists hidden windows, whose flags do not matter here.
        if (window->isVisible()) {
            EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        }
    }
}

}  // namespace
}  // namespace tarnwick::test
