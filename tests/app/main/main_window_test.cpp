#include "app/main/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/gui_fixture.h"
#include "app/startup/splash_screen.h"
#include "app/startup/startup_actions.h"
#include "app/startup/startup_fixture.h"
#include "app/text_variable.h"

namespace tarnwick::test {
namespace {

using Lines = std::vector<std::string>;

TEST(WindowOriginTest, CentresRoundingDown) {
    struct Case {
        int screen_w, screen_h, w, h;
        WindowOrigin centred, halves;
    };
    const Case cases[] = {
        {800, 600, 550, 550, {125, 25}, {125, 25}},
        {800, 600, 500, 450, {150, 75}, {150, 75}},
        {551, 550, 550, 550, {0, 0}, {0, 0}},
        {549, 549, 550, 550, {-1, -1}, {-1, -1}},  // one pixel wider than the screen
        {548, 600, 551, 600, {-2, 0}, {-1, 0}},    // halves round each division on its own
        {801, 601, 501, 451, {150, 75}, {150, 75}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(centered_origin(c.screen_w, c.screen_h, c.w, c.h), c.centred)
            << c.screen_w << "x" << c.screen_h << " " << c.w << "x" << c.h;
        EXPECT_EQ(halves_origin(c.screen_w, c.screen_h, c.w, c.h), c.halves)
            << c.screen_w << "x" << c.screen_h << " " << c.w << "x" << c.h;
    }
}

TEST(DefaultOutputPathTest, KeepsTheFolderAndDropsOnlyTheLastExtension) {
    struct Case {
        const char* input;
        bool windows;
        const char* output;
    };
    const Case cases[] = {
        {"/home/u/talk.mov", false, "/home/u/talk_no_silence.mp4"},
        {"/home/u/a.b.mkv", false, "/home/u/a.b_no_silence.mp4"},
        {"/home/u/clip", false, "/home/u/clip_no_silence.mp4"},
        {"/home/u/.mov", false, "/home/u/.mov_no_silence.mp4"},
        {"/home/u/clip.", false, "/home/u/clip._no_silence.mp4"},
        {"/home/u.d/clip", false, "/home/u.d/clip_no_silence.mp4"},
        {"talk.mp4", false, "talk_no_silence.mp4"},
        {"/home/u/talk.mp4", false, "/home/u/talk_no_silence.mp4"},
        {"C:/Videos/talk.mov", true, "C:/Videos/talk_no_silence.mp4"},
        {"C:\\Videos\\a.b.mkv", true, "C:\\Videos\\a.b_no_silence.mp4"},
        // Outside Windows a backslash belongs to the file name.
        {"/home/u/x\\y.mov", false, "/home/u/x\\y_no_silence.mp4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(default_output_path(c.input, c.windows), c.output) << c.input;
    }
    EXPECT_EQ(file_name_of("C:\\Videos\\talk.mov", true), "talk.mov");
    EXPECT_EQ(file_name_of("/home/u/x\\y.mov", false), "x\\y.mov");
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { gui_ = make_main_window(); }

    std::unique_ptr<SimpleGUI> gui_;
};

TEST_F(MainWindowTest, StartsIdleWithItsWidgetsAndTheAboutMenu) {
    ASSERT_FALSE(gui_->start_failed());
    MainWindow* root = gui_->root;
    EXPECT_EQ(root->windowTitle(), "Tarnwick");
    EXPECT_EQ(root->size(), QSize(550, 550));
    EXPECT_FALSE(gui_->processing);
    EXPECT_EQ(gui_->processor, nullptr);

    EXPECT_EQ(gui_->status_label->text(), "Ready");
    EXPECT_EQ(gui_->input_entry->text(), "");
    EXPECT_EQ(gui_->output_entry->text(), "");
    EXPECT_TRUE(gui_->process_btn->isVisibleTo(root));
    EXPECT_EQ(gui_->process_btn->text(), "REMOVE SILENCE");
    EXPECT_FALSE(gui_->cancel_btn->isVisibleTo(root));
    EXPECT_FALSE(gui_->cancel_btn->isEnabled());
    EXPECT_EQ(gui_->cancel_btn->text(), "CANCEL");
    EXPECT_FALSE(gui_->progress->isVisibleTo(root));
    EXPECT_FALSE(gui_->log_text->isReadOnly());

    auto* log_frame = qobject_cast<QGroupBox*>(gui_->log_text->parentWidget());
    ASSERT_NE(log_frame, nullptr);
    EXPECT_EQ(log_frame->title(), "Progress");

    QStringList labels;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        labels << label->text();
    }
    for (const char* text : {"🎬 Tarnwick", "Remove silent gaps from videos with one click",
                             "Input Video:", "Output Video:"}) {
        EXPECT_TRUE(labels.contains(text)) << text;
    }

    // The preview's entry, then "About".
    const QList<QAction*> menus = root->menuBar()->actions();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0]->text(), "Preview");
    ASSERT_NE(menus[0]->menu(), nullptr);
    ASSERT_EQ(menus[0]->menu()->actions().size(), 1);
    EXPECT_EQ(menus[0]->menu()->actions()[0]->text(), "Preview and Tune…");
    EXPECT_EQ(menus[1]->text(), "About");
    ASSERT_NE(menus[1]->menu(), nullptr);
    ASSERT_EQ(menus[1]->menu()->actions().size(), 1);
    EXPECT_EQ(menus[1]->menu()->actions()[0]->text(), "About");
    EXPECT_FALSE(menus[1]->menu()->isTearOffEnabled());
}

// The path fields take the spare width and the log panel the spare height; nothing else grows.
TEST_F(MainWindowTest, SpareRoomGoesToThePathFieldsAndTheLogPanel) {
    MainWindow* root = gui_->root;
    root->show();
    ASSERT_TRUE(process_events_until([&] { return root->isVisible(); }));
    auto measure = [&] {
        QCoreApplication::processEvents();
        return std::vector<QSize>{gui_->input_entry->size(), gui_->output_entry->size(),
                                  gui_->log_text->size(), gui_->process_btn->size(),
                                  gui_->status_label->parentWidget()->size()};
    };
    // The window starts at 550 by 550, or wider where the fonts need it (wine's do).
    const auto before = measure();
    const int spare_width = 700 - root->width();
    const int spare_height = 750 - root->height();
    root->resize(700, 750);
    const auto after = measure();
    EXPECT_EQ(after[0].width() - before[0].width(), spare_width);
    EXPECT_EQ(after[1].width() - before[1].width(), spare_width);
    EXPECT_EQ(after[0].height(), before[0].height());
    EXPECT_EQ(after[2].height() - before[2].height(), spare_height);
    EXPECT_EQ(after[2].width() - before[2].width(), spare_width);
    EXPECT_EQ(after[3], before[3]);
    EXPECT_EQ(after[4].height(), before[4].height());
}

TEST_F(MainWindowTest, LinesFromAWorkerArriveInOrderAndThePanelFollowsTheEnd) {
    Lines expected;
    for (int i = 0; i < 300; ++i) {
        expected.push_back("worker line " + std::to_string(i));
    }
    const LogCallback sink = gui_->log_sink();
    std::thread worker([&] {
        for (const std::string& line : expected) {
            sink(line);
        }
        sink("first half\nsecond half");
    });
    worker.join();
    expected.push_back("first half");
    expected.push_back("second half");

    EXPECT_EQ(panel_lines(*gui_), expected);
    EXPECT_TRUE(gui_->log_text->toPlainText().endsWith("second half\n"));
    QScrollBar* bar = gui_->log_text->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(MainWindowTest, TypedTextStaysAndLaterLinesGoToTheEnd) {
    gui_->log("one");
    QCoreApplication::processEvents();
    QTextCursor cursor = gui_->log_text->textCursor();
    cursor.movePosition(QTextCursor::Start);
    gui_->log_text->setTextCursor(cursor);
    gui_->log_text->insertPlainText("typed ");
    gui_->log("two");
    EXPECT_EQ(panel_lines(*gui_), (Lines{"typed one", "two"}));
}

TEST_F(MainWindowTest, LinesPostedAfterTheWindowIsGoneAreDropped) {
    const LogCallback sink = gui_->log_sink();
    sink("before");
    gui_.reset();
    std::thread late([&] { sink("after the window"); });
    late.join();
    QCoreApplication::processEvents();
    SUCCEED();
}

TEST_F(MainWindowTest, CenterWindowPlacesItInTheMiddleAndNotOnTop) {
    MainWindow* root = gui_->root;
    root->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    gui_->center_window();
    const QSize screen = root->screen()->geometry().size();
    // 550 by 550, or wider where the fonts need it (wine's do); centred by its real size.
    EXPECT_EQ(root->size(), QSize(550, 550).expandedTo(root->minimumSizeHint()));
    const WindowOrigin expected =
        centered_origin(screen.width(), screen.height(), root->width(), root->height());
    EXPECT_EQ(root->pos(), QPoint(expected.x, expected.y));
    EXPECT_FALSE(root->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(MainWindowTest, ClosingWhileIdleDestroysTheWindowWithoutAQuestion) {
    DialogAnswerer answers({});
    QPointer<MainWindow> root = gui_->root;
    QTimer::singleShot(0, root, [&] {
        EXPECT_TRUE(root->isVisible());
        root->close();
    });
    gui_->run();
    EXPECT_TRUE(root.isNull());
    EXPECT_TRUE(answers.seen().empty());
}

// A failure in the start sequence ends the start after one dialog; the window never shows.
TEST(FailedStartTest, ShowsFailedToInitializeAndDoesNotRun) {
    ensure_qt_application();
    StartupActions actions = passing_actions();
    actions.make_splash = [](QWidget*, const std::string&, const std::string&) {
        return std::unique_ptr<SplashScreen>();
    };
    actions.check_ffmpeg = []() -> bool { throw std::runtime_error("locator broke"); };
    ScopedStartupActions failing(actions);
    DialogAnswerer answers({DialogAnswerer::click(QMessageBox::Ok)});
    SimpleGUI gui;
    EXPECT_TRUE(gui.start_failed());
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].title, "Error");
    EXPECT_EQ(answers.seen()[0].text, "Failed to initialize: locator broke");
    EXPECT_EQ(answers.seen()[0].icon, QMessageBox::Critical);
    ASSERT_TRUE(gui.root);
    EXPECT_FALSE(gui.root->isVisible());
}

}  // namespace
}  // namespace tarnwick::test
