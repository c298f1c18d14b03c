#pragma once

#include <QMainWindow>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/preview/sound_output.h"
#include "engine/analysis/sound_analysis.h"
#include "engine/plan/plan_overrides.h"
#include "engine/render/fast_render.h"
#include "engine/timeline/timeline_export.h"
#include "tools/log_sink.h"

class QAction;
class QCheckBox;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollBar;
class QToolBar;

namespace tarnwick {

class EngineJob;
class PreviewPlayer;
class SettingBox;
class TextVariable;
class TimelineView;
class VideoPanel;
class UiMailbox;
struct FileDialogRequest;

// The preview: analyses the input's sound once, shows the cut on a timeline and plans it again at
// once whenever a setting or a hand edit changes it, plays it (picture and sound, skipping what
// the cut removes, or the original), then renders exactly the plan it shows with the one-pass
// fast render or exports it. Analysis and render run on a worker thread (EngineJob), playback in
// ffmpeg children (PreviewPlayer); the window only ever waits for posted results. Only this
// window's Render and Export… use its settings and hand edits. Closing it cancels the work (after
// asking, during a render); the window goes away once its worker has ended.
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
        // A path typed into the input field and entered: the output follows it where it was not
        // chosen by hand, then the window loads it.
        std::function<void(const QString& path)> input_entered;
        // The user typed into the output field: it is chosen by hand from now on.
        std::function<void()> output_edited;
        // The open dialog ("Open Video…" opens it over this window); nothing when cancelled.
        std::function<std::optional<QString>(QWidget* parent, const FileDialogRequest&)> open_file;
        // The save dialog; nothing when the user cancels it.
        std::function<std::optional<QString>(QWidget* parent, const FileDialogRequest&)> save_file;
        LogCallback log;
    };

    // `sound` is where the sound plays; nothing takes the build's (make_sound_output).
    explicit PreviewWindow(Links links, QWidget* parent = nullptr,
                           std::unique_ptr<SoundOutput> sound = nullptr);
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
    // "Open Video…": the open dialog over this window, then the chosen file as the input.
    void open_video();

    // Hand edits: flip the stretch at `seconds` (kept to removed or back), keep or remove the
    // selected range, undo, redo, forget them all. Each is one step of the history.
    void flip_stretch_at(double seconds);
    void edit_selection(bool keep);
    void undo_edit();
    void redo_edit();
    void clear_edits();
    const std::vector<PlanOverride>& overrides() const { return edits_.overrides(); }

    // Playback: Space plays or pauses; the playhead moves by frames or to the ends.
    void toggle_play();
    void step_frames(int frames);
    void jump_to_start();
    void jump_to_end();
    void jump_back();
    PreviewPlayer* player() const { return player_; }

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
    // The summary's warning (the cut removes most of the input), or empty.
    const QString& warning() const { return warning_; }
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
    QAction* play_action = nullptr;
    QAction* original_action = nullptr;
    QAction* undo_action = nullptr;
    QAction* redo_action = nullptr;
    QAction* remove_range_action = nullptr;
    QAction* keep_range_action = nullptr;
    QAction* clear_edits_action = nullptr;
    QAction* zoom_in_action = nullptr;
    QAction* zoom_out_action = nullptr;
    QAction* whole_action = nullptr;
    QLineEdit* input_entry = nullptr;
    QLineEdit* output_entry = nullptr;
    VideoPanel* video_panel = nullptr;
    QPushButton* play_btn = nullptr;
    QLabel* position_label = nullptr;
    QLabel* sound_label = nullptr;
    TimelineView* timeline = nullptr;
    QScrollBar* timeline_scroll = nullptr;
    // Checked: the level comes from the recording and the threshold box shows it; a threshold
    // typed into the box, or the threshold line dragged, unchecks it.
    QCheckBox* automatic_check = nullptr;
    SettingBox* threshold_spin = nullptr;
    SettingBox* min_silence_spin = nullptr;
    SettingBox* lead_spin = nullptr;
    SettingBox* tail_spin = nullptr;
    QPushButton* defaults_btn = nullptr;
    QLabel* summary_label = nullptr;
    QLabel* settings_note = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* time_left_label = nullptr;
    QPushButton* cancel_btn = nullptr;
    QLabel* status_label = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    enum class Task { none, analysing, rendering, exporting };

    void build_ui();
    void build_actions();
    void replan();
    // Checks or unchecks "Automatic" without planning again (the caller plans once).
    void set_automatic_quietly(bool automatic);
    void change_edits(std::vector<PlanOverride> edits);
    void show_position(double seconds);
    void update_edit_actions();
    void show_summary();
    void sync_scroll_bar();
    void set_task(Task task);
    void show_progress(double done, double total);
    void start_job(std::function<void(VideoProcessor&)> work);
    void job_ended(const std::string& start_error);
    void analysis_done(std::shared_ptr<AnalysisOutcome> outcome, const std::string& path,
                       const std::string& ffmpeg);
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
    PlanEdits edits_;
    std::string edits_input_;  // the input the hand edits were made on
    QString warning_;
    PreviewPlayer* player_ = nullptr;
    std::optional<RenderOutcome> last_render_;
    std::optional<ExportOutcome> last_export_;
    ExportFormat export_format_ = ExportFormat::mlt;  // the last one chosen, offered next
};

}  // namespace tarnwick
