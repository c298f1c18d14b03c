#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <chrono>
#include <exception>
#include <string>

#include "app/main/main_window.h"
#include "app/simple_gui.h"
#include "app/startup/ffprobe_check.h"
#include "app/startup/splash_screen.h"
#include "app/startup/startup_actions.h"
#include "app/startup/startup_texts.h"
#include "platform/os_facts.h"
#include "tools/ffmpeg_manager.h"
#include "tools/version_probe.h"

namespace tarnwick {

namespace {

constexpr std::chrono::milliseconds ffprobe_probe_timeout{2000};

const char* true_false(bool value) {
    return value ? "True" : "False";
}

// The main window while it shows (after the splash is closed); otherwise no parent, so that the
// dialog is centred on the screen rather than on a window nobody sees.
QWidget* dialog_parent(const QPointer<MainWindow>& root) {
    QWidget* window = root.data();
    return window != nullptr && window->isVisible() ? window : nullptr;
}

void show_information(QWidget* parent, const std::string& title, const std::string& text) {
    QMessageBox box(QMessageBox::Information, QString::fromStdString(title),
                    QString::fromStdString(text), QMessageBox::Ok, parent);
    box.exec();
}

// Runs an action that ends the program. Its real forms never come back; should one return, the
// program still must not go on into the main window.
[[noreturn]] void end_program(int status) {
    startup_actions().exit_program(status);
    exit_program_now(status);
}

[[noreturn]] void restart() {
    startup_actions().restart_program();
    exit_program_now(0);
}

}  // namespace

bool SimpleGUI::check_ffmpeg_on_startup() {
    const StartupActions actions = startup_actions();
    const bool on_windows = platform::current_os_facts().running_on_windows();

    if (splash_screen) {
        splash_screen->update_message("Checking for FFmpeg...");
    }
    log("Checking for FFmpeg...");
    // A tool that is slow to answer (a busy machine, a virus scanner's first look at a new
    // ffmpeg.exe) is asked once more with a longer wait; the splash says so meanwhile.
    QString message_before_retry;
    const SlowProbeNotice slow_tool(
        [this, &message_before_retry] {
            if (splash_screen) {
                if (splash_screen->loading_label) {
                    message_before_retry = splash_screen->loading_label->text();
                }
                splash_screen->update_message("Checking FFmpeg…");
            }
        },
        [this, &message_before_retry] {
            if (splash_screen) {
                splash_screen->update_message(message_before_retry.toStdString());
            }
        });

    bool ffmpeg_found = actions.check_ffmpeg();
    bool ffprobe_available = false;
    if (ffmpeg_found) {
        const std::optional<std::string> path = actions.get_ffmpeg_path();
        if (!path) {
            // It vanished between the two questions: treat it as not there.
            ffmpeg_found = false;
            log("✗ FFmpeg not found");
        } else {
            log("✓ FFmpeg found: " + *path);
            const FfprobeVerdict verdict =
                locate_ffprobe(*path, actions.get_install_dir, on_windows, ffprobe_probe_timeout);
            switch (verdict.status) {
                case FfprobeStatus::missing:
                    log("✗ ffprobe not found in ffmpeg directory");
                    break;
                case FfprobeStatus::working:
                    ffprobe_available = true;
                    log("✓ ffprobe found and working");
                    break;
                case FfprobeStatus::not_working:
                    log("✗ ffprobe found but not working");
                    break;
                case FfprobeStatus::not_verified:
                    log("✗ ffprobe found but could not verify");
                    break;
            }
        }
    } else {
        log("✗ FFmpeg not found");
    }

    const bool need_ffmpeg = !ffmpeg_found;
    const bool need_ffprobe = need_ffmpeg || !ffprobe_available;
    log(std::string("Need ffmpeg: ") + true_false(need_ffmpeg) +
        ", Need ffprobe: " + true_false(need_ffprobe));
    if (!need_ffmpeg && !need_ffprobe) {
        log("✓ All required components found");
        return true;
    }

    if (splash_screen) {
        splash_screen->lower_for_dialog();
    }
    const std::string install_dir = actions.get_install_dir();
    const MissingTools missing =
        need_ffmpeg ? MissingTools::ffmpeg_and_ffprobe : MissingTools::ffprobe_only;

    QMessageBox question(QMessageBox::Question, QString::fromStdString(question_title(missing)),
                         QString::fromStdString(question_message(missing, install_dir)),
                         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                         dialog_parent(root));
    question.setInformativeText(QString::fromStdString(question_detail()));
    question.setDefaultButton(QMessageBox::Yes);
    // Closing the dialog (window button, Escape) counts as Cancel.
    question.setEscapeButton(QMessageBox::Cancel);
    question.exec();
    const QMessageBox::StandardButton answer = question.standardButton(question.clickedButton());

    if (answer == QMessageBox::No) {
        log("User chose manual installation or to continue without");
        close_splash_screen();
        show_manual_instructions(need_ffmpeg, need_ffprobe);
        end_program(0);
    }
    if (answer != QMessageBox::Yes) {
        log("User chose to exit");
        close_splash_screen();
        end_program(0);
    }

    if (splash_screen) {
        splash_screen->raise_again();
        splash_screen->update_message(download_splash_message(missing));
    }
    log(download_log_line(missing));
    const LogCallback sink = [this](const std::string& line) { log_during_download(line); };
    const bool installed =
        need_ffmpeg ? actions.download_ffmpeg(sink) : actions.ensure_ffprobe(sink);
    close_splash_screen();

    const std::string tool = tool_name(missing);
    if (installed) {
        log("✓ " + tool + " installed successfully!");
        show_information(dialog_parent(root), "Success", tool + " has been installed!");
        restart();
    }
    log("✗ " + tool + " installation failed");
    show_manual_instructions(need_ffmpeg, need_ffprobe);
    end_program(1);
}

void SimpleGUI::show_manual_instructions(bool need_ffmpeg, bool need_ffprobe) {
    const std::string components = components_name(need_ffmpeg, need_ffprobe);
    show_information(dialog_parent(root), "Install " + components + " Manually",
                     manual_instructions(FFmpegManager::_get_system_info(), components));
}

void SimpleGUI::log_during_download(const std::string& message) {
    if (splash_screen) {
        splash_screen->update_message(message);
    }
    log(message);
}

}  // namespace tarnwick
