#include "app/gui_fixture.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <thread>

#include "app/startup/splash_screen.h"
#include "app/startup/startup_actions.h"
#include "app/startup/startup_fixture.h"
#include "support/test_support.h"

namespace tarnwick::test {

namespace fs = std::filesystem;

std::unique_ptr<SimpleGUI> make_main_window() {
    ensure_qt_application();
    StartupActions actions = passing_actions();
    actions.make_splash = [](QWidget*, const std::string&, const std::string&) {
        return std::unique_ptr<SplashScreen>();
    };
    ScopedStartupActions quick(actions);
    auto gui = std::make_unique<SimpleGUI>();
    // Start from an empty panel: the lines of the start-up check are someone else's concern.
    QCoreApplication::processEvents();
    if (gui->log_text != nullptr) {
        gui->log_text->clear();
    }
    return gui;
}

bool process_events_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::string> panel_lines(SimpleGUI& gui) {
    return log_lines(gui);
}

bool panel_has_line_starting(SimpleGUI& gui, const std::string& prefix) {
    for (const std::string& line : panel_lines(gui)) {
        if (line.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

FileDialogs ScriptedFileDialogs::dialogs() {
    FileDialogs result;
    result.open_file = [this](QWidget* parent, const FileDialogRequest& request) {
        open_requests.push_back(request);
        open_parents.push_back(parent);
        std::optional<QString> answer;
        if (!open_answers.empty()) {
            answer = open_answers.front();
            open_answers.pop_front();
        }
        return answer;
    };
    result.save_file = [this](QWidget*, const FileDialogRequest& request) {
        save_requests.push_back(request);
        std::optional<QString> answer;
        if (!save_answers.empty()) {
            answer = save_answers.front();
            save_answers.pop_front();
        }
        return answer;
    };
    return result;
}

void make_talk_video(const fs::path& path, int seconds) {
    const std::string t = std::to_string(seconds);
    make_media(path, "-f lavfi -i testsrc=size=160x120:rate=15:duration=" + t +
                         " -f lavfi -i sine=frequency=440:sample_rate=16000:duration=" + t +
                         " -af volume='if(lt(mod(t\\,2)\\,1)\\,1\\,0)':eval=frame"
                         " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
}

}  // namespace tarnwick::test
