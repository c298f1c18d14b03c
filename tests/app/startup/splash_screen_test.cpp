/*
 * Checks the splash window from its placement and look through message updates and stacking
 * changes to its removal. A fixture supplies a hidden parent window, and each test builds its own
 * splash on it. Timers and queued calls advance only while events are processed, so the tests run
 * the event loop for a set time wherever an effect is due later, and leave it alone where the
 * splash must act by itself. Destroying the splash must bring the parent back into view.
 */
#include "app/startup/splash_screen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/startup/startup_fixture.h"

namespace tarnwick::test {
namespace {

// Runs the event loop's pending work for a while, as the start sequence does between steps.
void process_events_for(int milliseconds) {
    // processEvents returns as soon as nothing is pending, so one call could end long before a
    // timer falls due. The loop repeats it until the full time has passed.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// The expected origin is half the screen minus half of the 400 by 300 window, with no clamping at
// zero. For a 399 wide screen, 199 - 200 gives -1, whereas (399 - 400) / 2 in C++ would give 0, so
// the odd sizes pin the rounding down.
TEST(SplashOriginTest, CentresOnTheScreenRoundingDown) {
    struct Case {
        QSize screen;
        QPoint origin;
    };
    for (const Case& c : std::vector<Case>{{{800, 600}, {200, 150}},
                                           {{799, 599}, {199, 149}},
                                           {{1920, 1080}, {760, 390}},
                                           {{400, 300}, {0, 0}},
                                           {{399, 299}, {-1, -1}},
                                           {{100, 50}, {-150, -125}}}) {
        EXPECT_EQ(splash_origin(c.screen), c.origin)
            << c.screen.width() << "x" << c.screen.height();
    }
}

// The parent belongs to the fixture, so it outlives a splash declared inside a test body.
class SplashScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before the first widget is constructed.
        ensure_qt_application();
        parent_ = std::make_unique<QWidget>();
        parent_->hide();
    }

    std::vector<QLabel*> labels(SplashScreen& splash) const {
        // In the order of the layout, top to bottom.
        std::vector<QLabel*> found;
        for (QLabel* label : splash.splash->findChildren<QLabel*>())
            found.push_back(label);
        // findChildren follows the object tree, not the screen, so sorting by y is what makes the
        // indexes dependable: 0 title, 1 subtitle, 2 message, 3 footer.
        std::sort(found.begin(), found.end(), [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
        return found;
    }

    std::unique_ptr<QWidget> parent_;
};

TEST_F(SplashScreenTest, IsABorderlessCentredWindowOnTopWithItsFiveWidgets) {
    SplashScreen splash(parent_.get(), "Tarnwick", "Loading program...");
    QWidget* window = splash.splash;
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->windowTitle(), "Tarnwick");
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(splash.is_on_top());
    EXPECT_EQ(window->size(), QSize(400, 300));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The screen's own corner is added because a primary screen need not start at (0, 0) on a
    // desktop with several screens.
    EXPECT_EQ(window->pos(), screen.topLeft() + splash_origin(screen.size()));
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor("#2b2b2b"));
    EXPECT_FALSE(parent_->isVisible());

    const std::vector<QLabel*> found = labels(splash);
    // Must stop the test on a mismatch, since the table below already reads found[3].
    ASSERT_EQ(found.size(), 4u);
    struct Expected {
        QString text;
        int point_size;
        bool bold;
        QColor colour;
    };
    // The footer's text is taken from the label itself, so its comparison in the loop holds by
    // construction; the check after the loop only requires that it is not empty.
    const std::vector<Expected> expected = {
        {QString::fromUtf8("🎬 Tarnwick"), 18, true, QColor("white")},
        {"Professional Silence Detection Tool", 10, false, QColor("#cccccc")},
        {"Loading program...", 10, false, QColor("#4CAF50")},
        {found[3]->text(), 8, false, QColor("#888888")},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i]->text(), expected[i].text);
        EXPECT_EQ(found[i]->font().pointSize(), expected[i].point_size);
        EXPECT_EQ(found[i]->font().bold(), expected[i].bold);
        EXPECT_EQ(found[i]->font().family(), "Arial");
        EXPECT_EQ(found[i]->palette().color(QPalette::WindowText), expected[i].colour);
        EXPECT_EQ(found[i]->palette().color(QPalette::Window), QColor("#2b2b2b"));
        EXPECT_FALSE(found[i]->wordWrap());
    }
    EXPECT_FALSE(found[3]->text().isEmpty());
    EXPECT_EQ(found[2], splash.loading_label.data());

    // Margins: 40 above the title, 20 + 0 between title and subtitle, 40 below the subtitle,
    // the bar 20 below the message, and the footer 10 above the bottom edge.
    EXPECT_EQ(found[0]->y(), 40);
    // QRect::bottom() is the last row inside the rectangle, top + height - 1, so 1 is added to get
    // the first row below the label before the gap is counted.
    EXPECT_EQ(found[1]->y(), found[0]->geometry().bottom() + 1 + 20);
    EXPECT_EQ(found[2]->y(), found[1]->geometry().bottom() + 1 + 40);
    ASSERT_TRUE(splash.progress);
    EXPECT_EQ(splash.progress->y(), found[2]->geometry().bottom() + 1 + 20);
    EXPECT_EQ(splash.progress->width(), 300);
    // A 300 wide bar centred in 400 leaves 50 on each side.
    EXPECT_EQ(splash.progress->x(), 50);
    EXPECT_EQ(found[3]->geometry().bottom() + 1, 300 - 10);
    EXPECT_TRUE(splash.progress->is_running());

    save_screenshot(window, "splash_offscreen");
}

TEST_F(SplashScreenTest, BarMovesOnlyWhileEventsAreProcessedAndStopsOnDestroy) {
    SplashScreen splash(parent_.get(), "Tarnwick", "Loading program...");
    // A QPointer turns null when its object is deleted, which lets the test see that the bar is
    // gone once destroy returns.
    QPointer<IndeterminateBar> bar = splash.progress;
    const int before = bar->position();
    // At one step every 50 ms this leaves time for about six steps.
    process_events_for(300);
    EXPECT_NE(bar->position(), before);
    EXPECT_EQ(IndeterminateBar::step_interval_ms, 50);

    splash.destroy();
    EXPECT_TRUE(bar.isNull());
}

TEST_F(SplashScreenTest, UpdateMessageShowsTheTextAndRunsPostedCallbacks) {
    SplashScreen splash(parent_.get(), "Tarnwick", "Loading program...");
    bool posted_ran = false;
    // A queued call waits in the event queue even on the same thread. The test processes no events
    // itself, so the flag can only become true if update_message does.
    QMetaObject::invokeMethod(
        parent_.get(), [&posted_ran] { posted_ran = true; }, Qt::QueuedConnection);
    splash.update_message("Downloading ffprobe...");
    EXPECT_EQ(splash.loading_label->text(), "Downloading ffprobe...");
    EXPECT_TRUE(posted_ran);
}

TEST_F(SplashScreenTest, LongMessageIsCutOffNotWrappedAndTheWindowKeepsItsSize) {
    SplashScreen splash(parent_.get(), "Tarnwick", "Loading program...");
    // With its prefix the message is 310 characters, far too wide for the 400 pixel window.
    const std::string long_message(300, 'x');
    splash.update_message("Progress: " + long_message);
    QCoreApplication::processEvents();
    EXPECT_EQ(splash.splash->size(), QSize(400, 300));
    EXPECT_FALSE(splash.loading_label->wordWrap());
    EXPECT_LE(splash.loading_label->width(), 400);
    EXPECT_EQ(splash.loading_label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    // One line high: the text is not wrapped onto a second line.
    EXPECT_LT(splash.loading_label->height(),
              2 * splash.loading_label->fontMetrics().lineSpacing());
}

TEST_F(SplashScreenTest, LowerAndRaiseAgainToggleStayingOnTopAndKeepTheWindowShown) {
    SplashScreen splash(parent_.get(), "Tarnwick", "Loading program...");
    const QPoint where = splash.splash->pos();

    // Qt hides a window when its flags are changed, so visibility and position are checked after
    // each switch.
    splash.lower_for_dialog();
    EXPECT_FALSE(splash.is_on_top());
    EXPECT_TRUE(splash.splash->isVisible());
    EXPECT_EQ(splash.splash->pos(), where);

    // Being on top again is temporary: it holds right after the call and is dropped by a delayed
    // callback.
    splash.raise_again();
    EXPECT_TRUE(splash.is_on_top());
    EXPECT_TRUE(splash.splash->isVisible());
    // The callback falls due after 100 ms and runs when events are next processed.
    process_events_for(250);
    EXPECT_FALSE(splash.is_on_top());
    EXPECT_TRUE(splash.splash->isVisible());
    EXPECT_EQ(splash.splash->pos(), where);
}

TEST_F(SplashScreenTest, DestroyingRightAfterRaiseAgainLeavesNothingBehind) {
    auto splash = std::make_unique<SplashScreen>(parent_.get(), "Tarnwick", "Loading program...");
    // Leaves the delayed callback pending while the window, and then the splash object itself,
    // goes away. The 250 ms wait further down runs past its due time, so a callback that still
    // fired would do so within this test.
    splash->raise_again();
    splash->destroy();
    EXPECT_TRUE(parent_->isVisible());
    EXPECT_TRUE(splash->splash.isNull());
    splash->destroy();  // a second destroy finds nothing to do
    splash.reset();
    process_events_for(250);
    // Looks at every visible top-level window, so one put back on top by a late callback would be
    // found even though the splash pointer is null.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) {
            EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
                << window->windowTitle().toStdString();
        }
    }
}

TEST_F(SplashScreenTest, DestroyShowsAMinimisedParentAgain) {
    parent_->showMinimized();
    SplashScreen splash(parent_.get(), "Tarnwick", "Loading program...");
    splash.destroy();
    EXPECT_TRUE(parent_->isVisible());
    // Qt counts a minimised window as visible, so the visibility check alone would not show that
    // the parent was restored.
    EXPECT_FALSE(parent_->isMinimized());
}

}  // namespace
}  // namespace tarnwick::test
