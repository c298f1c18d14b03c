#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <functional>

#include "app/gui_fixture.h"
#include "app/main/main_window.h"
#include "app/startup/startup_fixture.h"

namespace tarnwick::test {
namespace {

const char* const about_text =
    "Tarnwick\n"
    "    Version: 1.0\n"
    "\n"
    "    FEATURES:\n"
    "    - Remove silence from videos automatically\n"
    "    - Support for multiple video formats\n"
    "    - Intelligent silence detection\n"
    "    - Padding to prevent word cutoff\n"
    "\n"
    "    This software uses FFmpeg under the LGPL license.\n"
    "    FFmpeg is a trademark of Fabrice Bellard, originator of the FFmpeg project.";

class AboutWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui_ = make_main_window();
        gui_->root->show();
    }

    QPointer<QDialog> open_about() {
        gui_->show_about();
        QDialog* about = nullptr;
        for (QDialog* dialog : gui_->root->findChildren<QDialog*>("about_window")) {
            if (!opened_.contains(QPointer<QDialog>(dialog))) {
                about = dialog;
            }
        }
        opened_.append(about);
        return about;
    }

    static bool gone(const QPointer<QDialog>& about) {
        return process_events_until([&] { return about.isNull(); }, std::chrono::seconds(5));
    }

    std::unique_ptr<SimpleGUI> gui_;
    // Guarded: a new window may be given the address of one destroyed before it.
    QList<QPointer<QDialog>> opened_;
};

TEST_F(AboutWindowTest, IsAFixedModalWindowCentredByHalvesWithTheAboutText) {
    QPointer<QDialog> about = open_about();
    ASSERT_TRUE(about);
    EXPECT_TRUE(about->isVisible());
    EXPECT_TRUE(about->isWindow());
    EXPECT_EQ(about->parentWidget(), gui_->root);
    EXPECT_EQ(about->windowTitle(), "About Tarnwick");
    EXPECT_EQ(about->size(), QSize(500, 450));
    EXPECT_EQ(about->minimumSize(), QSize(500, 450));
    EXPECT_EQ(about->maximumSize(), QSize(500, 450));
    EXPECT_EQ(about->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(QApplication::activeModalWidget(), about.data());

    const QSize screen = about->screen()->geometry().size();
    const WindowOrigin origin = halves_origin(screen.width(), screen.height(), 500, 450);
    EXPECT_EQ(about->pos(), QPoint(origin.x, origin.y));

    QStringList labels;
    for (QLabel* label : about->findChildren<QLabel*>()) {
        labels << label->text();
    }
    EXPECT_TRUE(labels.contains("🎬 Tarnwick"));
    EXPECT_TRUE(labels.contains("Professional Video Processing Tool"));

    auto* text = about->findChild<QPlainTextEdit*>("about_text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText(), about_text);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->textCursor().position(), 0);

    // Typing into it changes nothing.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
    QApplication::sendEvent(text, &key);
    EXPECT_EQ(text->toPlainText(), about_text);

    about->close();
    EXPECT_TRUE(gone(about));
}

TEST_F(AboutWindowTest, CloseEscapeAndTheWindowControlEachDestroyIt) {
    const std::vector<std::pair<const char*, std::function<void(QDialog*)>>> ways = {
        {"Close button",
         [](QDialog* about) {
             for (QPushButton* button : about->findChildren<QPushButton*>()) {
                 if (button->text() == "Close")
                     button->click();
             }
         }},
        {"Escape",
         [](QDialog* about) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(about->findChild<QPlainTextEdit*>("about_text"), &escape);
         }},
        {"window close control", [](QDialog* about) { about->close(); }},
    };
    for (const auto& [name, close] : ways) {
        SCOPED_TRACE(name);
        QPointer<QDialog> about = open_about();
        ASSERT_TRUE(about);
        close(about);
        EXPECT_TRUE(gone(about));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

}  // namespace
}  // namespace tarnwick::test
