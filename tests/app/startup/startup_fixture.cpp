#include "app/startup/startup_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <cstdlib>
#include <sstream>

#include "app/main/main_window.h"
#include "app/startup/splash_screen.h"
#include "support/fake_tool.h"
#include "support/test_support.h"

namespace tarnwick::test {

namespace fs = std::filesystem;

void ensure_qt_application() {
    if (QApplication::instance() != nullptr) {
        return;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: destroying it among the exit-time destructors runs after Qt's own
    // globals are gone and crashes. It stays reachable, so the leak checker does not count it.
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

StartupActions ending_actions_for_tests() {
    StartupActions actions;
    actions.exit_program = [](int status) { throw ProgramEnded{status}; };
    actions.restart_program = [] { throw ProgramRestarted{}; };
    return actions;
}

namespace {

// The ffmpeg a passing check names: the system's own, with its ffprobe beside it; on Windows,
// which has no build of FFmpeg here, a fake pair that passes the version probe, made once.
std::string passing_ffmpeg() {
    if (!on_windows) {
        return real_ffmpeg();
    }
    static const TempFolder folder("tarnwick_passing_tools_");
    static const std::string ffmpeg = [] {
        write_fake_tool(folder / program_file("ffprobe"), fake_ffprobe());
        write_fake_tool(folder / program_file("ffmpeg"), fake_ffmpeg());
        return utf8(folder / program_file("ffmpeg"));
    }();
    return ffmpeg;
}

}  // namespace

StartupActions passing_actions() {
    StartupActions actions = ending_actions_for_tests();
    actions.check_ffmpeg = [] { return true; };
    actions.get_ffmpeg_path = [] { return std::optional<std::string>(passing_ffmpeg()); };
    return actions;
}

platform::OsFacts facts_with_home(const fs::path& folder) {
    platform::OsFacts facts = platform::host_os_facts();
    facts.home_dir = utf8(folder / "home");
    facts.app_dir = utf8(folder / "app");
    fs::create_directories(facts.home_dir);
    fs::create_directories(facts.app_dir);
    return facts;
}

std::vector<std::string> log_lines(SimpleGUI& gui) {
    QCoreApplication::processEvents();
    std::vector<std::string> lines;
    if (gui.log_text == nullptr) {
        return lines;
    }
    std::istringstream text(gui.log_text->toPlainText().toStdString());
    std::string line;
    while (std::getline(text, line)) {
        lines.push_back(line);
    }
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

void save_screenshot(QWidget* widget, const std::string& name) {
    const fs::path folder = fs::path(TARNWICK_SOURCE_DIR) / "build" / "screenshots";
    std::error_code ec;
    fs::create_directories(folder, ec);
    widget->grab().save(QString::fromStdString((folder / (name + ".png")).string()));
}

DialogAnswerer::DialogAnswerer(std::vector<Answer> answers, SimpleGUI* gui)
    : answers_(answers.begin(), answers.end()), gui_(gui), timer_(std::make_unique<QTimer>()) {
    timer_->setInterval(10);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { tick(); });
    timer_->start();
}

DialogAnswerer::~DialogAnswerer() {
    timer_->stop();
}

void DialogAnswerer::tick() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || box == last_.data() || !box->isVisible()) {
        return;
    }
    last_ = box;
    SeenDialog dialog;
    dialog.title = box->windowTitle();
    dialog.text = box->text();
    dialog.detail = box->informativeText();
    dialog.icon = box->icon();
    dialog.buttons = box->standardButtons();
    dialog.default_button = box->standardButton(box->defaultButton());
    if (gui_ != nullptr) {
        dialog.splash_on_top = gui_->splash_screen && gui_->splash_screen->is_on_top();
        dialog.main_window_visible = gui_->root && gui_->root->isVisible();
    }
    seen_.push_back(dialog);

    Answer answer;
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
    }
    if (!answer.screenshot.empty()) {
        save_screenshot(box, answer.screenshot);
    }
    if (answer.button == QMessageBox::NoButton) {
        box->close();
    } else if (QAbstractButton* button = box->button(answer.button)) {
        button->click();
    } else {
        box->close();
    }
}

void link_real_tool(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    fs::create_symlink(name == "ffmpeg" ? real_ffmpeg() : real_ffprobe(), folder / name);
}

void place_working_tool(const fs::path& folder, const std::string& name) {
    if (!on_windows) {
        link_real_tool(folder, name);
        return;
    }
    fs::create_directories(folder);
    write_fake_tool(folder / program_file(name), name == "ffmpeg" ? fake_ffmpeg() : fake_ffprobe());
}

}  // namespace tarnwick::test
