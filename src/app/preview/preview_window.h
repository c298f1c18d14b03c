#pragma once

#include <QMainWindow>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/analysis/sound_analysis.h"
#include "engine/render/fast_render.h"
#include "engine/timeline/timeline_export.h"
#include "tools/log_sink.h"

class QAction;
class QCheckBox;
class QCloseEvent;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollBar;
class QToolBar;

namespace tarnwick {

class EngineJob;
class TextVariable;
class TimelineView;
class UiMailbox;
struct FileDialogRequest;

// The preview: analyses the input's sound once, shows the cut on a timeline and plans it again at
// once whenever a setting changes, then renders exactly the plan it shows with the one-pass fast
// render. Analysis and render run on a worker thread (EngineJob); the window only ever waits for
// posted results. Closing it cancels the work; the window goes away once its worker has ended.
class PreviewWindow : public QMainWindow {
public:
    // What the window shares with the main window: the input and output paths (the same fields
    // in both windows), the ways to choose them, and the log the engine's lines go to.
    struct Links {
        TextVariable* input = nullptr;
        TextVariable* output = nullptr;
        std::function<void()> browse_input;
        std::function<void()> browse_output;
        std::function<void(const QString& path)> take_input;  // a file dropped on the window
        // The save dialog; nothing when the user cancels it.
        std::function<std::optional<QString>(QWidget* parent, const FileDialogRequest&)> save_file;
        LogCallback log;
    };

    explicit PreviewWindow(Links links, QWidget* parent = nullptr);
    ~PreviewWindow() override;

    // Analyses the input at `path`; a running analysis is cancelled first, a render is not
    // interrupted (the input waits until it has ended).
    void load(const QString& path);
    // The "Render" action: checks the output path, then renders the plan shown.
    void render();
    // The "Export…" action: asks for a timeline file and writes the plan shown into it, in the
    // format its extension names.
    void export_timeline_file();
    // CANCEL: stops the analysis or the render under way.
    void cancel();
    void restore_defaults();

    bool analysing() const { return task_ == Task::analysing; }
    bool rendering() const { return task_ == Task::rendering; }
    bool exporting() const { return task_ == Task::exporting; }
    bool closing() const { return closing_; }
    // The input of the analysis shown, its analysis and the plan for the current settings (null
    // before an analysis has finished).
    const std::string& input_path() const { return analysed_input_; }
    const SoundAnalysis* analysis() const { return analysis_ ? &*analysis_ : nullptr; }
    const CutPlan* plan() const { return plan_ ? &*plan_ : nullptr; }
    SilenceSettings settings() const;
    // The outcome of the last render, if any.
    const std::optional<RenderOutcome>& last_render() const { return last_render_; }
    // The outcome of the last export, if any.
    const std::optional<ExportOutcome>& last_export() const { return last_export_; }

    // Widgets and actions. UI thread only.
    QMenu* file_menu = nullptr;
    QToolBar* toolbar = nullptr;
    QAction* open_action = nullptr;
    QAction* render_action = nullptr;
    QAction* export_action = nullptr;
    QLineEdit* input_entry = nullptr;
    QLineEdit* output_entry = nullptr;
    TimelineView* timeline = nullptr;
    QScrollBar* timeline_scroll = nullptr;
    // Checked: the level comes from the recording and the threshold box shows it; a threshold
    // typed into the box unchecks it.
    QCheckBox* automatic_check = nullptr;
    QDoubleSpinBox* threshold_spin = nullptr;
    QDoubleSpinBox* min_silence_spin = nullptr;
    QDoubleSpinBox* lead_spin = nullptr;
    QDoubleSpinBox* tail_spin = nullptr;
    QPushButton* defaults_btn = nullptr;
    QLabel* summary_label = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* time_left_label = nullptr;
    QPushButton* cancel_btn = nullptr;
    QLabel* status_label = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    enum class Task { none, analysing, rendering, exporting };

    void build_ui();
    void replan();
    void show_summary();
    void sync_scroll_bar();
    void set_task(Task task);
    void show_progress(double done, double total);
    void start_job(std::function<void(VideoProcessor&)> work);
    void job_ended(const std::string& start_error);
    void analysis_done(std::shared_ptr<AnalysisOutcome> outcome, const std::string& path);
    void render_done(std::shared_ptr<RenderOutcome> outcome, const std::string& output);
    void export_done(std::shared_ptr<ExportOutcome> outcome, bool cancelled,
                     const std::string& output);

    Links links_;
    std::shared_ptr<UiMailbox> mailbox_;
    std::unique_ptr<EngineJob> job_;
    Task task_ = Task::none;
    bool closing_ = false;
    std::optional<QString> pending_input_;
    std::chrono::steady_clock::time_point task_started_{};

    std::string analysed_input_;
    std::optional<SoundAnalysis> analysis_;
    std::optional<CutPlan> plan_;
    std::optional<RenderOutcome> last_render_;
    std::optional<ExportOutcome> last_export_;
    ExportFormat export_format_ = ExportFormat::mlt;  // the last one chosen, offered next
};

}  // namespace tarnwick
