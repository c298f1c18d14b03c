#include "app/preview/preview_window.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "app/engine_job.h"
#include "app/file_drop.h"
#include "app/preview/time_label.h"
#include "app/preview/timeline_view.h"
#include "app/text_variable.h"
#include "app/ui_mailbox.h"
#include "engine/analysis/speech_levels_text.h"
#include "engine/video_processor.h"
#include "platform/utf8_path.h"

namespace tarnwick {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

QDoubleSpinBox* setting_box(double minimum, double maximum, double step, int decimals,
                            const QString& suffix) {
    auto* box = new QDoubleSpinBox;
    box->setRange(minimum, maximum);
    box->setSingleStep(step);
    box->setDecimals(decimals);
    box->setSuffix(suffix);
    box->setAccelerated(true);
    return box;
}

std::string file_name(const std::string& path) {
    try {
        return platform::path_to_utf8(platform::path_from_utf8(path).filename());
    } catch (const std::exception&) {
        return path;
    }
}

bool same_file(const std::string& a, const std::string& b) {
    try {
        std::error_code ec;
        const fs::path first = platform::path_from_utf8(a);
        const fs::path second = platform::path_from_utf8(b);
        if (fs::exists(second, ec) && fs::equivalent(first, second, ec))
            return true;
        return fs::weakly_canonical(fs::absolute(first), ec) ==
               fs::weakly_canonical(fs::absolute(second), ec);
    } catch (const std::exception&) {
        return a == b;
    }
}

bool file_exists(const std::string& path) {
    try {
        std::error_code ec;
        return fs::exists(platform::path_from_utf8(path), ec);
    } catch (const std::exception&) {
        return false;
    }
}

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

}  // namespace

PreviewWindow::PreviewWindow(Links links, QWidget* parent)
    : QMainWindow(parent), links_(std::move(links)) {
    setWindowTitle("Tarnwick – Preview");
    mailbox_ = std::make_shared<UiMailbox>(this);
    build_ui();
    accept_file_drops(this, [this](const QString& path) {
        if (links_.take_input) {
            links_.take_input(path);
        } else {
            load(path);
        }
    });
    set_task(Task::none);
    show_summary();
    resize(940, 620);
}

PreviewWindow::~PreviewWindow() {
    mailbox_->close();
    job_.reset();  // cancels the work and waits for its thread
}

void PreviewWindow::build_ui() {
    file_menu = menuBar()->addMenu("File");
    open_action = file_menu->addAction("Open Video…");
    open_action->setShortcut(QKeySequence::Open);
    connect(open_action, &QAction::triggered, this, [this] {
        if (links_.browse_input)
            links_.browse_input();
    });
    render_action = file_menu->addAction("Render");
    render_action->setShortcut(QKeySequence("Ctrl+R"));
    render_action->setToolTip("Render the cut shown to the output video in one pass");
    connect(render_action, &QAction::triggered, this, [this] { render(); });
    export_action = file_menu->addAction("Export…");
    export_action->setShortcut(QKeySequence("Ctrl+E"));
    export_action->setToolTip("Write the cut shown as a timeline for a video editor");
    connect(export_action, &QAction::triggered, this, [this] { export_timeline_file(); });
    file_menu->addSeparator();
    QAction* close_action = file_menu->addAction("Close");
    close_action->setShortcut(QKeySequence::Close);
    connect(close_action, &QAction::triggered, this, [this] { close(); });

    QMenu* view_menu = menuBar()->addMenu("View");
    QAction* zoom_in = view_menu->addAction("Zoom In");
    zoom_in->setShortcut(QKeySequence::ZoomIn);
    QAction* zoom_out = view_menu->addAction("Zoom Out");
    zoom_out->setShortcut(QKeySequence::ZoomOut);
    QAction* whole = view_menu->addAction("Whole Input");
    whole->setShortcut(QKeySequence("Ctrl+0"));

    toolbar = addToolBar("Actions");
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    toolbar->addAction(open_action);
    toolbar->addAction(render_action);
    toolbar->addAction(export_action);
    toolbar->addSeparator();
    toolbar->addAction(zoom_in);
    toolbar->addAction(zoom_out);
    toolbar->addAction(whole);

    auto* central = new QWidget;
    setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(12, 8, 12, 12);

    // The same input and output fields as the main window's.
    auto* paths = new QGridLayout;
    paths->setColumnStretch(1, 1);
    auto path_row = [&](int row, const char* caption, TextVariable* var, const char* button,
                        std::function<void()> command) {
        paths->addWidget(new QLabel(caption), row, 0);
        auto* entry = new QLineEdit;
        if (var != nullptr)
            var->bind(entry);
        paths->addWidget(entry, row, 1);
        auto* browse = new QPushButton(button);
        connect(browse, &QPushButton::clicked, this, [command] {
            if (command)
                command();
        });
        paths->addWidget(browse, row, 2);
        return entry;
    };
    input_entry = path_row(0, "Input Video:", links_.input, "Browse", links_.browse_input);
    output_entry = path_row(1, "Output Video:", links_.output, "Browse", links_.browse_output);
    connect(input_entry, &QLineEdit::returnPressed, this, [this] { load(input_entry->text()); });
    layout->addLayout(paths);

    timeline = new TimelineView;
    layout->addWidget(timeline, 1);
    timeline_scroll = new QScrollBar(Qt::Horizontal);
    layout->addWidget(timeline_scroll);
    connect(timeline, &TimelineView::view_changed, this, [this] { sync_scroll_bar(); });
    connect(timeline_scroll, &QScrollBar::valueChanged, this,
            [this](int value) { timeline->set_view_start(value / 1000.0); });
    connect(zoom_in, &QAction::triggered, this,
            [this] { timeline->zoom_by(2.0, timeline->width() / 2); });
    connect(zoom_out, &QAction::triggered, this,
            [this] { timeline->zoom_by(0.5, timeline->width() / 2); });
    connect(whole, &QAction::triggered, this, [this] { timeline->zoom_to_fit(); });

    // The settings; every change plans the cut again at once.
    auto* controls = new QHBoxLayout;
    threshold_spin = setting_box(-90.0, -1.0, 0.5, 1, " dB");
    min_silence_spin =
        setting_box(std::ceil(shortest_exact_silence() * 100.0) / 100.0, 10.0, 0.05, 2, " s");
    lead_spin = setting_box(0.0, 2.0, 0.01, 2, " s");
    tail_spin = setting_box(0.0, 2.0, 0.01, 2, " s");
    automatic_check = new QCheckBox("Automatic");
    automatic_check->setToolTip(
        "Measure the room and the speech of this recording and cut between the words");
    connect(automatic_check, &QCheckBox::toggled, this, [this] { replan(); });
    // A threshold of the user's own is a fixed one; connected before the replanning below.
    connect(threshold_spin, &QDoubleSpinBox::valueChanged, this, [this] {
        automatic_check->blockSignals(true);
        automatic_check->setChecked(false);
        automatic_check->blockSignals(false);
    });
    controls->addWidget(automatic_check);
    const std::pair<const char*, QDoubleSpinBox*> settings_boxes[] = {
        {"Threshold:", threshold_spin},
        {"Minimum silence:", min_silence_spin},
        {"Lead:", lead_spin},
        {"Tail:", tail_spin}};
    for (const auto& [caption, box] : settings_boxes) {
        auto* label = new QLabel(caption);
        label->setBuddy(box);
        controls->addWidget(label);
        controls->addWidget(box);
        controls->addSpacing(10);
        connect(box, &QDoubleSpinBox::valueChanged, this, [this] { replan(); });
    }
    threshold_spin->setToolTip("Sound below this level counts as silence");
    min_silence_spin->setToolTip("A quiet stretch must last this long to be cut");
    lead_spin->setToolTip("Kept before the sound resumes");
    tail_spin->setToolTip("Kept after the sound stops");
    defaults_btn = new QPushButton("Defaults");
    connect(defaults_btn, &QPushButton::clicked, this, [this] { restore_defaults(); });
    controls->addWidget(defaults_btn);
    controls->addStretch(1);
    layout->addLayout(controls);
    restore_defaults();

    summary_label = new QLabel;
    summary_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(summary_label);

    auto* progress_row = new QHBoxLayout;
    progress = new QProgressBar;
    progress->setRange(0, 1000);
    progress->setTextVisible(true);
    progress->setFormat("%p%");
    progress_row->addWidget(progress, 1);
    time_left_label = new QLabel;
    time_left_label->setMinimumWidth(120);
    progress_row->addWidget(time_left_label);
    cancel_btn = new QPushButton("CANCEL");
    connect(cancel_btn, &QPushButton::clicked, this, [this] { cancel(); });
    progress_row->addWidget(cancel_btn);
    layout->addLayout(progress_row);

    status_label = new QLabel("Choose a video, or drop one here.");
    status_label->setWordWrap(true);
    status_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(status_label);
}

SilenceSettings PreviewWindow::settings() const {
    SilenceSettings settings;
    settings.automatic = automatic_check->isChecked();
    settings.threshold_db = threshold_spin->value();
    settings.min_silence = min_silence_spin->value();
    settings.lead = lead_spin->value();
    settings.tail = tail_spin->value();
    return settings;
}

void PreviewWindow::restore_defaults() {
    const SilenceSettings defaults;
    for (QDoubleSpinBox* box : {threshold_spin, min_silence_spin, lead_spin, tail_spin})
        box->blockSignals(true);
    automatic_check->blockSignals(true);
    automatic_check->setChecked(true);
    automatic_check->blockSignals(false);
    threshold_spin->setValue(defaults.threshold_db);
    min_silence_spin->setValue(defaults.min_silence);
    lead_spin->setValue(defaults.lead);
    tail_spin->setValue(defaults.tail);
    for (QDoubleSpinBox* box : {threshold_spin, min_silence_spin, lead_spin, tail_spin})
        box->blockSignals(false);
    replan();
}

void PreviewWindow::replan() {
    if (!analysis_)
        return;
    const SilenceSettings current = settings();
    plan_ = plan_from_analysis(*analysis_, current);
    double level = current.threshold_db;
    if (plan_->levels && plan_->levels->separable) {
        // The box shows the level the recording was cut at.
        threshold_spin->blockSignals(true);
        threshold_spin->setValue(plan_->levels->end_db);
        threshold_spin->blockSignals(false);
        level = threshold_spin->value();  // within the box's range, as the line is drawn
    }
    timeline->set_plan(&*plan_, level);
    show_summary();
    set_task(task_);
}

void PreviewWindow::show_summary() {
    if (!plan_) {
        summary_label->setText("No cut yet.");
        return;
    }
    const double input = plan_->input.duration;
    // With the automatic level: how it read the recording ("speech 26 dB above the room"), or
    // why it cuts nothing.
    const std::string levels = plan_->levels ? speech_levels_line(*plan_->levels) + "\n" : "";
    if (plan_->silent_periods.empty()) {
        summary_label->setText(text(levels +
                                    "No silence found at these settings: nothing to cut from " +
                                    time_label(input) + "."));
        return;
    }
    const double output = plan_->frames.duration();
    const std::size_t segments = plan_->frames.segments.size();
    const std::size_t silences = plan_->silent_periods.size();
    summary_label->setText(
        text(levels + std::to_string(segments) + (segments == 1 ? " segment" : " segments") +
             " kept, " + std::to_string(silences) + (silences == 1 ? " silence" : " silences") +
             " found. Removes " + time_label(input - output) + "; the output lasts " +
             time_label(output) + " of " + time_label(input) + "."));
}

void PreviewWindow::sync_scroll_bar() {
    const double total = timeline->duration();
    const double span = timeline->view_span();
    timeline_scroll->blockSignals(true);
    timeline_scroll->setRange(0, static_cast<int>(std::max(0.0, total - span) * 1000.0));
    timeline_scroll->setPageStep(std::max(1, static_cast<int>(span * 1000.0)));
    timeline_scroll->setSingleStep(std::max(1, static_cast<int>(span * 100.0)));
    timeline_scroll->setValue(static_cast<int>(timeline->view_start() * 1000.0));
    timeline_scroll->blockSignals(false);
}

void PreviewWindow::set_task(Task task) {
    task_ = task;
    const bool idle = task == Task::none;
    const bool can_render =
        idle && plan_ && !plan_->silent_periods.empty() && !plan_->frames.segments.empty();
    render_action->setEnabled(can_render);
    export_action->setEnabled(idle && plan_.has_value());
    open_action->setEnabled(task != Task::rendering);
    for (QDoubleSpinBox* box : {threshold_spin, min_silence_spin, lead_spin, tail_spin})
        box->setEnabled(idle && analysis_.has_value());
    automatic_check->setEnabled(idle && analysis_.has_value());
    defaults_btn->setEnabled(idle && analysis_.has_value());
    cancel_btn->setEnabled(!idle);
    progress->setVisible(!idle);
    time_left_label->setVisible(!idle);
    cancel_btn->setVisible(!idle);
    if (idle)
        time_left_label->clear();
}

void PreviewWindow::show_progress(double done, double total) {
    if (task_ == Task::none)
        return;
    if (total <= 0.0) {
        progress->setRange(0, 0);
        return;
    }
    const double fraction = std::clamp(done / total, 0.0, 1.0);
    progress->setRange(0, 1000);
    progress->setValue(static_cast<int>(fraction * 1000.0));
    const double elapsed = std::chrono::duration<double>(Clock::now() - task_started_).count();
    if (fraction > 0.01) {
        time_left_label->setText(
            text("about " + clock_label(elapsed * (1.0 - fraction) / fraction, false) + " left"));
    }
}

void PreviewWindow::start_job(std::function<void(VideoProcessor&)> work) {
    task_started_ = Clock::now();
    progress->setRange(0, 0);
    time_left_label->clear();
    job_ = std::make_unique<EngineJob>(
        links_.log, std::move(work), [mailbox = mailbox_, window = this](const std::string& error) {
            mailbox->post([window, error] { window->job_ended(error); });
        });
}

void PreviewWindow::load(const QString& path) {
    if (closing_ || path.isEmpty())
        return;
    if (job_) {
        // The new input follows once the work under way has ended; an analysis is cut short.
        pending_input_ = path;
        if (analysing()) {
            job_->cancel();
        } else if (rendering()) {
            status_label->setText("The new input is analysed when the render has ended.");
        }
        return;
    }
    timeline->set_plan(nullptr, threshold_spin->value());
    timeline->set_analysis(nullptr);
    plan_.reset();
    analysis_.reset();
    analysed_input_.clear();
    last_render_.reset();
    show_summary();

    const std::string input = path.toStdString();
    status_label->setText(text("Analysing the sound of " + file_name(input) + "…"));
    set_task(Task::analysing);
    start_job([mailbox = mailbox_, window = this, input](VideoProcessor& processor) {
        auto outcome = std::make_shared<AnalysisOutcome>(
            analyze_sound(processor, input, [&](double done, double total) {
                mailbox->post([window, done, total] { window->show_progress(done, total); });
            }));
        mailbox->post([window, outcome, input] { window->analysis_done(outcome, input); });
    });
}

void PreviewWindow::analysis_done(std::shared_ptr<AnalysisOutcome> outcome,
                                  const std::string& path) {
    if (outcome->analysis) {
        analysis_ = std::move(*outcome->analysis);
        analysed_input_ = path;
        timeline->set_analysis(&*analysis_);
        replan();
        status_label->setText(text(file_name(path) + ": " + time_label(analysis_->input.duration) +
                                   " analysed. Tune the settings, then Render."));
    } else if (outcome->cancelled) {
        status_label->setText("Analysis cancelled.");
    } else {
        status_label->setText(text("✗ " + outcome->error));
    }
}

void PreviewWindow::render() {
    if (task_ != Task::none || !plan_ || plan_->frames.segments.empty() ||
        plan_->silent_periods.empty()) {
        return;
    }
    const std::string output =
        links_.output != nullptr ? links_.output->get_utf8() : output_entry->text().toStdString();
    if (output.empty()) {
        QMessageBox::warning(this, "Warning", "Please select an output file");
        return;
    }
    if (same_file(analysed_input_, output)) {
        QMessageBox::critical(this, "Error",
                              text("The output must not be the input file:\n" + output));
        return;
    }
    if (file_exists(output)) {
        const auto answer = QMessageBox::question(
            this, "Confirm", text("File exists:\n" + output + "\n\nOverwrite?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer != QMessageBox::Yes)
            return;
    }
    status_label->setText(text("Rendering " + std::to_string(plan_->frames.segments.size()) +
                               " segments to " + output + "…"));
    set_task(Task::rendering);
    start_job([mailbox = mailbox_, window = this, input = analysed_input_, output,
               frames = plan_->frames](VideoProcessor& processor) {
        const double total = frames.duration();
        auto outcome = std::make_shared<RenderOutcome>(
            render_fast(processor, input, output, frames, [&](double seconds) {
                mailbox->post([window, seconds, total] { window->show_progress(seconds, total); });
            }));
        mailbox->post([window, outcome, output] { window->render_done(outcome, output); });
    });
}

void PreviewWindow::render_done(std::shared_ptr<RenderOutcome> outcome, const std::string& output) {
    last_render_ = *outcome;
    if (outcome->cancelled) {
        status_label->setText("Render cancelled.");
    } else if (outcome->success) {
        status_label->setText(
            text("✓ " + outcome->message + " (within one frame of the plan). Saved to: " + output));
    } else {
        status_label->setText(text("✗ " + outcome->message));
    }
    if (links_.log)
        links_.log(status_label->text().toStdString());
}

void PreviewWindow::cancel() {
    if (!job_)
        return;
    job_->cancel();
    cancel_btn->setEnabled(false);
    status_label->setText("Cancelling…");
}

void PreviewWindow::job_ended(const std::string& start_error) {
    job_.reset();  // its thread has done its work: this only joins it
    if (!start_error.empty())
        status_label->setText(text("✗ Failed to initialize: " + start_error));
    set_task(Task::none);
    if (closing_) {
        deleteLater();
        return;
    }
    if (pending_input_) {
        const QString next = *pending_input_;
        pending_input_.reset();
        load(next);
    }
}

void PreviewWindow::closeEvent(QCloseEvent* event) {
    closing_ = true;
    pending_input_.reset();
    event->accept();
    if (job_) {
        // The window goes once the worker has stopped its ffmpeg and cleaned up after it.
        job_->cancel();
        hide();
    } else {
        deleteLater();
    }
}

}  // namespace tarnwick
