#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <exception>
#include <filesystem>
#include <iostream>
#include <thread>

#include "app/main/main_window.h"
#include "app/preview/preview_window.h"
#include "app/simple_gui.h"
#include "app/text_variable.h"
#include "app/ui_mailbox.h"
#include "app/worker_run.h"
#include "engine/video_processor.h"
#include "platform/fs.h"
#include "platform/message_beep.h"
#include "platform/os_facts.h"
#include "platform/utf8_path.h"
#include "tools/ffmpeg_manager.h"

namespace tarnwick {

namespace {

const std::string kRule(50, '=');

std::string replace_all(std::string text, char from, char to) {
    for (char& c : text) {
        if (c == from) {
            c = to;
        }
    }
    return text;
}

}  // namespace

void SimpleGUI::browse_input() {
    root->activateWindow();
    root->raise();
    root->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();

    const FileDialogRequest request{
        "Select Video File",
        {"Video files (*.mp4 *.avi *.mov *.mkv *.flv *.wmv)", "All files (*.*)"},
        {},
        {}};
    const std::optional<QString> chosen = file_dialogs_.open_file(root, request);
    if (!chosen || chosen->isEmpty()) {
        return;
    }
    take_input(*chosen);
}

void SimpleGUI::take_input(const QString& chosen) {
    const std::string path = chosen.toStdString();
    // On Windows the fields show Windows separators. Elsewhere a backslash is no separator, so
    // the native path is kept and stays usable.
    const bool windows = platform::current_os_facts().running_on_windows();
    const std::string output = default_output_path(path, windows);
    input_var->set_utf8(windows ? replace_all(path, '/', '\\') : path);
    output_var->set_utf8(windows ? replace_all(output, '/', '\\') : output);
    output_by_hand_ = false;
    status_var->set_utf8("Selected: " + file_name_of(path, windows));
    log("Input: " + path);
    std::cout << "DEBUG: input_var set to: " << input_entry->text().toStdString() << "\n"
              << "DEBUG: output_var set to: " << output_entry->text().toStdString() << std::endl;
    if (preview && !preview->closing()) {
        preview->load(chosen);
    }
}

void SimpleGUI::enter_input(const QString& typed) {
    const std::string path = typed.toStdString();
    if (!output_by_hand_ || output_var->get().isEmpty()) {
        const bool windows = platform::current_os_facts().running_on_windows();
        const std::string output = default_output_path(path, windows);
        output_var->set_utf8(windows ? replace_all(output, '/', '\\') : output);
    }
    log("Input: " + path);
    if (preview && !preview->closing())
        preview->load(typed);
}

void SimpleGUI::browse_output() {
    browse_output_over(root);
}

void SimpleGUI::browse_output_over(QWidget* parent) {
    const FileDialogRequest request{
        "Save Output Video", {"MP4 files (*.mp4)", "All files (*.*)"}, "mp4", {}};
    const std::optional<QString> chosen = file_dialogs_.save_file(parent, request);
    if (!chosen || chosen->isEmpty()) {
        return;
    }
    const std::string path = chosen->toStdString();
    const bool windows = platform::current_os_facts().running_on_windows();
    output_var->set_utf8(windows ? replace_all(path, '\\', '/') : path);
    output_by_hand_ = true;
    status_var->set_utf8("Output: " + file_name_of(path, windows));
    log("Output will be saved to: " + path);
}

void SimpleGUI::process_video() {
    if (processing) {
        return;
    }
    const std::string input_file = input_var->get_utf8();
    const std::string output_file = output_var->get_utf8();

    if (input_file.empty()) {
        QMessageBox::warning(root, "Warning", "Please select an input video");
        return;
    }
    if (output_file.empty()) {
        QMessageBox::warning(root, "Warning", "Please select an output file");
        return;
    }
    std::error_code error;
    if (!std::filesystem::exists(platform::path_from_utf8(input_file), error)) {
        QMessageBox::critical(root, "Error",
                              QString::fromStdString("File not found:\n" + input_file));
        return;
    }
    // The tools get the paths as the files they name, so this is the file they would open; the
    // output replaces its file only at the end, which would destroy the input.
    if (platform::same_file(platform::path_from_utf8(input_file),
                            platform::path_from_utf8(output_file))) {
        QMessageBox::critical(
            root, "Error",
            QString::fromStdString("Output must not be the input file:\n" + output_file));
        return;
    }
    if (!FFmpegManager::check_ffmpeg()) {
        QMessageBox::critical(root, "FFmpeg Required",
                              "FFmpeg is not installed.\n\nPlease install FFmpeg first or use the "
                              "automatic download option.");
        return;
    }
    if (std::filesystem::exists(platform::path_from_utf8(output_file), error)) {
        const auto answer = QMessageBox::question(
            root, "Confirm",
            QString::fromStdString("File exists:\n" + output_file + "\n\nOverwrite?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer != QMessageBox::Yes) {
            return;
        }
    }

    log_text->clear();
    log("Starting silence removal...");
    log(kRule);

    show_progress(true);
    process_btn->hide();
    cancel_btn->show();
    cancel_btn->setEnabled(true);
    status_var->set_utf8("Processing...");
    processing = true;

    try {
        processor = std::make_shared<VideoProcessor>(log_sink());
    } catch (const std::exception& e) {
        processing_done({false, std::string("Failed to initialize: ") + e.what()});
        return;
    }

    // Forget workers that have ended; keep a weak handle on this one's engine.
    std::erase_if(worker_runs_,
                  [](const std::shared_ptr<WorkerRun>& run) { return run->is_finished(); });
    auto run = std::make_shared<WorkerRun>();
    run->engine = processor;

    std::function<void(const ProcessingResult&)> post_done =
        [mailbox = mailbox_, gui = this](const ProcessingResult& result) {
            mailbox->post([gui, result] { gui->processing_done(result); });
        };
    try {
        std::thread([run, engine = processor, input_file, output_file,
                     done = std::move(post_done)]() mutable {
            run_processing(std::move(engine), input_file, output_file, done);
            done = nullptr;
            run->mark_finished();
        }).detach();
    } catch (const std::exception& e) {
        processing_done({false, std::string("Error: ") + e.what()});
        return;
    }
    worker_runs_.push_back(std::move(run));
}

void SimpleGUI::run_processing(std::shared_ptr<VideoProcessor> engine,
                               const std::string& input_file, const std::string& output_file,
                               const std::function<void(const ProcessingResult&)>& post_done) {
    ProcessingResult result;
    try {
        result = engine->remove_silence_from_video(input_file, output_file);
    } catch (const std::exception& e) {
        result = {false, std::string("Error: ") + e.what()};
    } catch (...) {
        result = {false, "Error: unknown error"};
    }
    // Release the engine on this thread before the outcome is handed over.
    engine.reset();
    post_done(result);
}

void SimpleGUI::processing_done(const ProcessingResult& result) {
    show_progress(false);
    cancel_btn->hide();
    process_btn->show();
    cancel_btn->setEnabled(false);

    processing = false;
    processor.reset();
    if (cancel_guard_) {
        cancel_guard_->stop();
        cancel_guard_->deleteLater();
    }
    if (quitting_) {
        // The window goes in a moment: no outcome, and no dialog on a window being destroyed.
        return;
    }

    if (result.cancelled) {
        status_var->set_utf8("Cancelled");
        log("✓ Processing cancelled by user");
        return;
    }
    status_var->set_utf8("Ready");
    log(kRule);
    if (result.success) {
        log("✓ Processing completed successfully!");
        platform::play_message_beep();
        QMessageBox::information(root, "Success", QString::fromStdString(result.message));
    } else {
        log("✗ Processing failed");
        QMessageBox::critical(root, "Error", QString::fromStdString(result.message));
    }
}

void SimpleGUI::cancel_processing() {
    if (!processing || !processor) {
        return;
    }
    log("User requested cancellation...");
    // Also every tool the run starts after this (the probe's fallback decode after the probe).
    processor->cancel_run();
    cancel_btn->setEnabled(false);
    status_var->set_utf8("Cancelling...");

    // The engine clears its cancel flag when its run begins, so a cancel that comes before the
    // worker has got that far would be lost. Until the outcome arrives, cancel again whenever
    // the flag has been cleared.
    if (!cancel_guard_) {
        cancel_guard_ = new QTimer(root);
        cancel_guard_->setInterval(50);
        QObject::connect(cancel_guard_, &QTimer::timeout, cancel_guard_, [this] {
            if (processing && processor && !processor->is_cancel_requested()) {
                processor->cancel_run();
            }
        });
        cancel_guard_->start();
    }
}

void SimpleGUI::show_progress(bool on) {
    if (on) {
        progress_cell_->show();
        progress->setRange(0, 0);  // busy animation
    } else {
        progress->setRange(0, 1);
        progress->setValue(0);
        progress_cell_->hide();
    }
}

bool SimpleGUI::finish_outstanding_runs(std::chrono::milliseconds grace) {
    using Clock = std::chrono::steady_clock;
    const auto kill_time = Clock::now() + grace;
    // Killed tools end at once; what is left is the workers removing their files.
    const auto deadline = kill_time + std::chrono::seconds(10);
    bool all_finished = true;
    for (const auto& run : worker_runs_) {
        std::unique_lock lock(run->mutex);
        while (!run->finished) {
            // Stop again on every round: the flag is cleared when a run begins.
            if (auto engine = run->engine.lock()) {
                lock.unlock();
                if (kill_at_once_ || Clock::now() >= kill_time) {
                    engine->kill_run();
                } else {
                    engine->cancel_run();
                }
                engine.reset();
                lock.lock();
            }
            const auto now = Clock::now();
            if (now >= deadline) {
                break;
            }
            run->finished_changed.wait_until(
                lock, std::min(deadline, now + std::chrono::milliseconds(50)));
        }
        all_finished = all_finished && run->finished;
    }
    std::erase_if(worker_runs_,
                  [](const std::shared_ptr<WorkerRun>& run) { return run->is_finished(); });
    return all_finished;
}

}  // namespace tarnwick
