#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/simple_gui.h"
#include "app/startup/startup_actions.h"
#include "platform/os_facts.h"

class QWidget;

namespace tarnwick::test {

// The one QApplication of the test process, on Qt's offscreen platform.
void ensure_qt_application();

// Thrown by the test forms of the two ways of ending the program, so that a test sees the ending
// and goes on.
struct ProgramEnded {
    int status;
};
struct ProgramRestarted {};

// Ending actions that throw the two types above.
StartupActions ending_actions_for_tests();

// Actions under which the start-up check passes at once with the system's own tools, so that a
// SimpleGUI can be built quickly and then asked to check again under other actions.
StartupActions passing_actions();

// OS facts of this machine with the home and application directories moved into `folder`, so
// that the install directory is a fresh one.
platform::OsFacts facts_with_home(const std::filesystem::path& folder);

// The lines in the log panel once every posted line has been appended.
std::vector<std::string> log_lines(SimpleGUI& gui);

// Saves a picture of the widget as build/screenshots/{name}.png in the source tree.
void save_screenshot(QWidget* widget, const std::string& name);

// What a message box showed when it came up.
struct SeenDialog {
    QString title;
    QString text;
    QString detail;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    bool splash_on_top = false;  // whether a splash was kept on top while it showed
    bool main_window_visible = false;
};

// Answers the modal message boxes of a test in turn, from a timer that runs inside each box's
// own event loop. Each answer is a button to click, or close() to close the box through its
// window (as the window's close button does).
class DialogAnswerer {
public:
    struct Answer {
        QMessageBox::StandardButton button = QMessageBox::NoButton;  // NoButton: close the box
        std::string screenshot;  // when set, a picture of the box is saved under this name
    };
    static Answer click(QMessageBox::StandardButton button, std::string screenshot = {}) {
        return {button, std::move(screenshot)};
    }
    static Answer close(std::string screenshot = {}) {
        return {QMessageBox::NoButton, std::move(screenshot)};
    }

    // `gui` gives the splash and the main window whose state is recorded with each box.
    DialogAnswerer(std::vector<Answer> answers, SimpleGUI* gui = nullptr);
    ~DialogAnswerer();

    const std::vector<SeenDialog>& seen() const { return seen_; }

private:
    void tick();

    std::deque<Answer> answers_;
    SimpleGUI* gui_;
    std::vector<SeenDialog> seen_;
    QPointer<QMessageBox> last_;
    std::unique_ptr<QTimer> timer_;
};

// A folder for the tools of one test: links to the system's ffmpeg and ffprobe, or scripts.
void link_real_tool(const std::filesystem::path& folder, const std::string& name);

// Puts a tool that passes the version probe into `folder` under the system's file name: a link
// to the system's own on POSIX; on Windows, which has no FFmpeg build here, a fake that answers
// "-version" (and nothing else).
void place_working_tool(const std::filesystem::path& folder, const std::string& name);

}  // namespace tarnwick::test
