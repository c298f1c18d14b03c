#include "app/simple_gui.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <iostream>

#include "app/file_drop.h"
#include "app/main/main_window.h"
#include "app/preview/preview_window.h"
#include "app/text_variable.h"
#include "app/ui_fonts.h"
#include "app/ui_mailbox.h"
#include "app/worker_run.h"
#include "engine/video_processor.h"

namespace tarnwick {

namespace {

// The log panel: asks for a height of ten text lines; the grid gives it all spare room.
class LogTextBox : public QPlainTextEdit {
public:
    QSize sizeHint() const override {
        QSize hint = QPlainTextEdit::sizeHint();
        const int margins = 2 * frameWidth() + 2 * static_cast<int>(document()->documentMargin());
        hint.setHeight(10 * fontMetrics().lineSpacing() + margins);
        return hint;
    }
};

// Wraps `widget` in a plain frame whose edges add the given outer margins.
QWidget* with_margins(QWidget* widget, int left, int top, int right, int bottom,
                      Qt::Alignment alignment = {}) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    layout->addWidget(widget, 0, alignment);
    return box;
}

template <typename Command>
auto guarded(SimpleGUI* gui, Command command) {
    // An error that escapes a button's command goes to standard error; the window goes on.
    return [gui, command] {
        try {
            (gui->*command)();
        } catch (const std::exception& error) {
            std::cerr << "Error: " << error.what() << std::endl;
        }
    };
}

}  // namespace

SimpleGUI::SimpleGUI() {
    // The event loop of run() ends when the main window is destroyed, not when a dialog closes.
    QApplication::setQuitOnLastWindowClosed(false);

    // 1. The main window, hidden.
    root = new MainWindow;
    root->setWindowTitle("Tarnwick");
    root->hide();
    mailbox_ = std::make_shared<UiMailbox>(root.data());
    root->on_destroy = [mailbox = mailbox_] { mailbox->close(); };

    // 2. The fields.
    processor.reset();
    processing = false;
    splash_screen.reset();
    input_var = std::make_unique<TextVariable>();
    output_var = std::make_unique<TextVariable>();
    status_var = std::make_unique<TextVariable>("Ready");
    file_dialogs_ = FileDialogs::toolkit();

    show_splash_screen();

    // 3. and 4. Layout and tool check; a failure ends the start after one dialog. Only
    // std::exception counts as a failed start: anything else passes on to the caller.
    try {
        setup_ui();
        check_ffmpeg_on_startup();
    } catch (const std::exception& error) {
        close_splash_screen();
        QMessageBox::critical(
            root, "Error",
            QString::fromStdString(std::string("Failed to initialize: ") + error.what()));
        start_failed_ = true;
    }
}

SimpleGUI::~SimpleGUI() {
    mailbox_->close();
    splash_screen.reset();
    delete root.data();
    // A worker may still run (the window was closed during a run): stop its engine, which also
    // ends any child it starts from now on, and let it remove its files.
    finish_outstanding_runs(std::chrono::milliseconds(2000));
}

void SimpleGUI::setup_ui() {
    root->setWindowTitle("Tarnwick");

    auto* menubar = root->menuBar();
    auto* preview_menu = menubar->addMenu("Preview");
    auto* preview_action = preview_menu->addAction("Preview and Tune…");
    preview_action->setShortcut(QKeySequence("Ctrl+P"));
    QObject::connect(preview_action, &QAction::triggered, root,
                     guarded(this, &SimpleGUI::show_preview));
    auto* help_menu = menubar->addMenu("About");
    help_menu->setTearOffEnabled(false);
    auto* about_action = help_menu->addAction("About");
    QObject::connect(about_action, &QAction::triggered, root,
                     guarded(this, &SimpleGUI::show_about));

    root->resize(550, 550);

    auto* main_frame = new QWidget;
    root->setCentralWidget(main_frame);
    auto* grid = new QGridLayout(main_frame);
    grid->setContentsMargins(15, 15, 15, 15);
    grid->setSpacing(0);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(7, 1);

    // Title.
    auto* title_frame = new QWidget;
    auto* title_layout = new QGridLayout(title_frame);
    title_layout->setContentsMargins(0, 0, 0, 10);
    title_layout->setColumnStretch(0, 1);
    auto* title = new QLabel("🎬 Tarnwick");
    title->setFont(requested_font("Arial", 16, true));
    title_layout->addWidget(title, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(title_frame, 0, 0, 1, 2);

    auto* subtitle = new QLabel("Remove silent gaps from videos with one click");
    subtitle->setFont(requested_font("Arial", 9));
    subtitle->setContentsMargins(0, 0, 0, 20);
    grid->addWidget(subtitle, 1, 0, 1, 2, Qt::AlignCenter);

    // The two path rows: caption, entry (takes the spare width) and "Browse".
    auto path_row = [&](int row, const char* caption_text, TextVariable& var,
                        void (SimpleGUI::*browse)()) {
        auto* caption = new QLabel(caption_text);
        caption->setContentsMargins(0, 5, 0, 5);
        grid->addWidget(caption, row, 0, Qt::AlignLeft | Qt::AlignVCenter);

        auto* frame = new QWidget;
        auto* layout = new QGridLayout(frame);
        layout->setContentsMargins(0, 5, 0, 5);
        layout->setSpacing(0);
        layout->setColumnStretch(0, 1);
        auto* entry = new QLineEdit;
        var.bind(entry);
        layout->addWidget(with_margins(entry, 0, 0, 5, 0), 0, 0);
        auto* browse_button = new QPushButton("Browse");
        browse_button->setMinimumWidth(width_in_chars(browse_button, 8));
        QObject::connect(browse_button, &QPushButton::clicked, root, guarded(this, browse));
        layout->addWidget(browse_button, 0, 1);
        grid->addWidget(frame, row, 1);
        return entry;
    };
    input_entry = path_row(2, "Input Video:", *input_var, &SimpleGUI::browse_input);
    output_entry = path_row(3, "Output Video:", *output_var, &SimpleGUI::browse_output);
    QObject::connect(output_entry, &QLineEdit::textEdited, root,
                     [this] { output_by_hand_ = true; });

    // Status line.
    auto* status_frame = new QWidget;
    auto* status_layout = new QGridLayout(status_frame);
    status_layout->setContentsMargins(0, 10, 0, 10);
    status_layout->setColumnStretch(0, 1);
    status_label = new QLabel;
    status_label->setFont(requested_font("Arial", 9));
    status_var->bind(status_label);
    status_layout->addWidget(status_label, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(status_frame, 4, 0, 1, 2);

    // The button frame holds "REMOVE SILENCE" while idle and "CANCEL" during a run.
    auto* button_frame = new QWidget;
    auto* button_layout = new QVBoxLayout(button_frame);
    button_layout->setContentsMargins(0, 10, 0, 10);
    button_layout->setSpacing(0);
    process_btn = new QPushButton("REMOVE SILENCE");
    process_btn->setMinimumWidth(width_in_chars(process_btn, 20));
    QObject::connect(process_btn, &QPushButton::clicked, root,
                     guarded(this, &SimpleGUI::process_video));
    cancel_btn = new QPushButton("CANCEL");
    cancel_btn->setMinimumWidth(width_in_chars(cancel_btn, 20));
    cancel_btn->setEnabled(false);
    QObject::connect(cancel_btn, &QPushButton::clicked, root,
                     guarded(this, &SimpleGUI::cancel_processing));
    button_layout->addWidget(process_btn);
    button_layout->addWidget(cancel_btn);
    cancel_btn->hide();
    grid->addWidget(button_frame, 5, 0, 1, 2, Qt::AlignCenter);

    // Progress bar: keeps its cell while out of view.
    progress = new QProgressBar;
    progress->setTextVisible(false);
    progress->setFixedWidth(400);
    progress->setRange(0, 1);
    progress->setValue(0);
    progress_cell_ = with_margins(progress, 0, 10, 0, 10, Qt::AlignCenter);
    grid->addWidget(progress_cell_, 6, 0, 1, 2);
    progress_cell_->hide();

    // The log panel takes all spare height.
    auto* log_frame = new QGroupBox("Progress");
    auto* log_layout = new QGridLayout(log_frame);
    log_layout->setContentsMargins(10, 10, 10, 10);
    log_layout->setColumnStretch(0, 1);
    log_layout->setRowStretch(0, 1);
    log_text = new LogTextBox;
    log_text->setFont(requested_font("Consolas", 9, false, QFont::Monospace));
    log_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_text->setWordWrapMode(QTextOption::WordWrap);
    log_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_layout->addWidget(log_text, 0, 0);
    grid->addWidget(with_margins(log_frame, 0, 10, 0, 0), 7, 0, 1, 2);

    // A file dropped anywhere on the window is taken as the input, as "Browse" takes it.
    accept_file_drops(root, [this](const QString& path) { take_input(path); });
}

void SimpleGUI::center_window() {
    if (!root) {
        return;
    }
    flush_layout(root);
    const int w = root->width();
    const int h = root->height();
    const QSize screen = root->screen()->geometry().size();
    const WindowOrigin origin = centered_origin(screen.width(), screen.height(), w, h);
    root->resize(w, h);
    root->move(origin.x, origin.y);
    if (root->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        const bool was_visible = root->isVisible();
        root->setWindowFlag(Qt::WindowStaysOnTopHint, false);
        if (was_visible) {
            root->show();
        }
    }
}

LogCallback SimpleGUI::log_sink() {
    // Copies only the mailbox: the sink may outlive this object and never touches it off the
    // UI thread. The posted callback runs only while the main window (and so this object) lives.
    return [mailbox = mailbox_, gui = this](const std::string& message) {
        mailbox->post([gui, message] { gui->_append(message); });
    };
}

void SimpleGUI::log(const std::string& message) {
    mailbox_->post([this, message] { _append(message); });
}

void SimpleGUI::_append(const std::string& message) {
    if (log_text == nullptr) {
        return;
    }
    QTextCursor cursor(log_text->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString::fromStdString(message) + "\n");
    QScrollBar* bar = log_text->verticalScrollBar();
    bar->setValue(bar->maximum());
    if (log_text->isVisible()) {
        log_text->viewport()->repaint();
    }
}

void SimpleGUI::run() {
    close_splash_screen();
    if (!root) {
        return;
    }
    flush_layout(root);
    center_window();
    root->show();
    root->on_close_request = [this] { on_closing(); };
    close_handler_installed_ = true;

    QEventLoop loop;
    QObject::connect(root, &QObject::destroyed, &loop, &QEventLoop::quit);
    if (root) {
        loop.exec();
    }
}

void SimpleGUI::destroy_root() {
    if (!root) {
        return;
    }
    mailbox_->close();
    root->hide();
    root->deleteLater();
}

void SimpleGUI::on_closing() {
    // A render in the preview is lost with the window as much as a run of this one.
    const bool preview_rendering = preview && preview->rendering();
    if (!processing && !preview_rendering) {
        destroy_root();
        return;
    }
    const auto answer =
        QMessageBox::question(root, "Quit", "Processing in progress. Quit anyway?",
                              QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
    if (answer != QMessageBox::Ok) {
        return;
    }
    quitting_ = true;
    if (preview_rendering)
        preview->cancel();
    if (processor) {
        log("Cancelling process due to window close...");
        processor->cancel_run();
        QTimer::singleShot(100, root, [this] { destroy_root(); });
    } else {
        destroy_root();
    }
}

void SimpleGUI::request_stop(int requests) {
    if (requests >= 2)
        kill_at_once_ = true;
    mailbox_->post([this] { quit_on_request(); });
}

void SimpleGUI::quit_on_request() {
    quitting_ = true;
    if (processor)
        processor->cancel_run();
    // A dialog that is up (a question, an outcome) is closed first: its own event loop would
    // otherwise keep the window from going.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
            dialog->reject();
    }
    destroy_root();
}

}  // namespace tarnwick
