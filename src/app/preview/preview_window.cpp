/*
 * Builds the window in which a silence cut is tuned, played and rendered, and keeps its widgets in
 * step with one stored analysis. load() starts a worker that analyses the sound; analysis_done()
 * stores the result in analysis_, and from then on a changed setting or hand edit goes through
 * replan(), which works out plan_ again and hands it to the timeline, the player and the summary.
 * The worker reaches the window only by posting functions to mailbox_, and its work uses copies of
 * what it needs. One job runs at a time: set_task() enables the controls to match it, job_ended()
 * makes the window idle again, and an input that arrives meanwhile waits in pending_input_.
 */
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
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "app/engine_job.h"
#include "app/file_drop.h"
#include "app/preview/preview_player.h"
#include "app/preview/setting_box.h"
#include "app/preview/sound_output.h"
#include "app/preview/time_label.h"
#include "app/preview/timeline_view.h"
#include "app/preview/video_panel.h"
#include "app/simple_gui.h"
#include "app/text_variable.h"
#include "app/ui_mailbox.h"
#include "app/window_shortcuts.h"
#include "engine/analysis/speech_levels_text.h"
#include "engine/plan/silence_planner.h"
#include "engine/video_processor.h"
#include "platform/utf8_path.h"

namespace tarnwick {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A plan this much shorter than its input, or this short, is worth a second look before it is
// rendered: a threshold set too high removes speech.
constexpr double kMostRemovedShare = 0.5;
constexpr double kShortestOutput = 10.0;
// Pauses shorter than the minimum silence are marked from this length on; shorter ones are the
// gaps between syllables, which would mark all of the speech.
constexpr double kShortestPauseShown = 0.1;

// Only for messages: a path that cannot be converted is shown whole instead of failing the caller.
std::string file_name(const std::string& path) {
    try {
        return platform::path_to_utf8(platform::path_from_utf8(path).filename());
    } catch (const std::exception&) {
        return path;
    }
}

// Guards render() against writing over its own input. Two tests are needed: equivalent() sees
// through links to one file but needs files that exist, while the output often does not exist yet.
bool same_file(const std::string& a, const std::string& b) {
    try {
        std::error_code ec;
        const fs::path first = platform::path_from_utf8(a);
        const fs::path second = platform::path_from_utf8(b);
        if (fs::exists(second, ec) && fs::equivalent(first, second, ec))
            return true;
        // For an output not yet on disk the resolved spellings are compared, so "clips/../in.mp4"
        // and "in.mp4" count as one file. If a path cannot be converted or made absolute, the
        // exception leaves the plain comparison of the two strings below.
        return fs::weakly_canonical(fs::absolute(first), ec) ==
               fs::weakly_canonical(fs::absolute(second), ec);
    } catch (const std::exception&) {
        return a == b;
    }
}

// The folder an output would be written to, when it does not exist; nothing when it does (or
// cannot be told).
std::optional<std::string> missing_folder(const std::string& output) {
    try {
        std::error_code ec;
        const fs::path folder = platform::path_from_utf8(output).parent_path();
        // An empty parent is a bare file name, which lands in the current folder, so there is
        // nothing to miss. An error while looking also returns nothing: the render may then try,
        // rather than being refused on a guess.
        if (folder.empty() || fs::exists(folder, ec) || ec)
            return std::nullopt;
        return platform::path_to_utf8(folder);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Where a time of the input lands in the cut, or nothing when the cut removes it.
std::optional<double> output_time_of(const RenderPlan& frames, double seconds) {
    // The small addend keeps a time that lies on a frame's start in that frame: a product that
    // comes out as 2.9999999999 through rounding still gives step 3, not 2.
    const auto step = static_cast<std::int64_t>(std::floor(seconds * frames.fps + 1e-6));
    std::int64_t before = 0;
    // The segments must be in ascending order, since a step before the next segment's start is
    // taken to lie in a removed gap. With 30 fps and kept frames 0–30 and 60–90, 2.5 s is step 75:
    // the first segment adds 30 to `before`, the second holds the step, and the result is 1.0 +
    // 2.5 - 2.0 = 1.5 s. Step 45 is below 60 and gives nothing.
    for (const FrameSegment& segment : frames.segments) {
        if (step < segment.first_frame)
            return std::nullopt;
        if (step < segment.end_frame)
            return frames.time_of(before) + seconds - frames.time_of(segment.first_frame);
        before += segment.end_frame - segment.first_frame;
    }
    // Past the last kept segment, or no segment at all: the cut removes this time.
    return std::nullopt;
}

// An error or a path that cannot be converted counts as "does not exist", so render() then asks no
// overwrite question.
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

// The order matters: the mailbox and the player come before build_ui(), which connects to the
// player and asks it about sound at once, and set_task(), show_summary() and update_edit_actions()
// follow it because they write to widgets it makes.
PreviewWindow::PreviewWindow(Links links, QWidget* parent, std::unique_ptr<SoundOutput> sound)
    : QMainWindow(parent), links_(std::move(links)) {
    setWindowTitle("Tarnwick – Preview");
    mailbox_ = std::make_shared<UiMailbox>(this);
    player_ = new PreviewPlayer(sound ? std::move(sound) : make_sound_output(), this);
    build_ui();
    // A dropped file goes to the take_input link when there is one and is loaded here only without
    // it; open_video() chooses the same way for a file from its dialog.
    accept_file_drops(this, [this](const QString& path) {
        if (links_.take_input) {
            links_.take_input(path);
        } else {
            load(path);
        }
    });
    set_task(Task::none);
    show_summary();
    update_edit_actions();
    resize(980, 720);
}

PreviewWindow::~PreviewWindow() {
    // The widgets go after this window's fields; what they signal on their way out (a field
    // losing the focus finishes its editing) must not reach this window any more.
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
    // Functions posted by the worker hold a bare pointer to this window. The mailbox is therefore
    // closed before the job is reset, because the thread being waited for may still post progress
    // or its result.
    mailbox_->close();
    player_->stop();
    job_.reset();  // cancels the work and waits for its thread
}

// Makes the actions before any other widget exists, so that build_ui() can put them on the
// toolbar. The zoom actions get no handler here: they act on the timeline, and build_ui() connects
// them once it has made it.
void PreviewWindow::build_actions() {
    file_menu = menuBar()->addMenu("File");
    open_action = file_menu->addAction("Open Video…");
    open_action->setShortcut(QKeySequence::Open);
    connect(open_action, &QAction::triggered, this, [this] { open_video(); });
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

    QMenu* edit_menu = menuBar()->addMenu("Edit");
    undo_action = edit_menu->addAction("Undo Edit");
    undo_action->setShortcuts({QKeySequence("Ctrl+Z")});
    connect(undo_action, &QAction::triggered, this, [this] { undo_edit(); });
    redo_action = edit_menu->addAction("Redo Edit");
    redo_action->setShortcuts({QKeySequence("Ctrl+Shift+Z"), QKeySequence("Ctrl+Y")});
    connect(redo_action, &QAction::triggered, this, [this] { redo_edit(); });
    edit_menu->addSeparator();
    remove_range_action = edit_menu->addAction("Remove Selection");
    remove_range_action->setShortcut(QKeySequence(Qt::Key_Delete));
    connect(remove_range_action, &QAction::triggered, this, [this] { edit_selection(false); });
    keep_range_action = edit_menu->addAction("Keep Selection");
    keep_range_action->setShortcut(QKeySequence(Qt::Key_Insert));
    connect(keep_range_action, &QAction::triggered, this, [this] { edit_selection(true); });
    clear_edits_action = edit_menu->addAction("Clear Hand Edits");
    connect(clear_edits_action, &QAction::triggered, this, [this] { clear_edits(); });

    QMenu* play_menu = menuBar()->addMenu("Play");
    play_action = play_menu->addAction("Play");
    play_action->setShortcut(QKeySequence(Qt::Key_Space));
    play_action->setToolTip("Play the cut from the playhead (Space)");
    connect(play_action, &QAction::triggered, this, [this] { toggle_play(); });
    original_action = play_menu->addAction("Play Original");
    original_action->setCheckable(true);
    original_action->setShortcut(QKeySequence(Qt::Key_O));
    original_action->setToolTip("Play the input as it is, removed stretches included");
    // Listens to toggled, not triggered: the "Play original" button sets this action through
    // setChecked(), which emits toggled only.
    connect(original_action, &QAction::toggled, this, [this](bool on) {
        player_->set_mode(on ? PlaybackMode::original : PlaybackMode::cut);
    });
    play_menu->addSeparator();
    struct Move {
        const char* text;
        QKeySequence key;
        std::function<void()> move;
    };
    const Move moves[] = {
        {"Back 5 Seconds", QKeySequence(Qt::Key_J), [this] { jump_back(); }},
        {"Pause", QKeySequence(Qt::Key_K), [this] { player_->pause(); }},
        {"Play Forward", QKeySequence(Qt::Key_L), [this] { player_->play(); }},
        {"Previous Frame", QKeySequence(Qt::Key_Left), [this] { step_frames(-1); }},
        {"Next Frame", QKeySequence(Qt::Key_Right), [this] { step_frames(1); }},
        {"To the Start", QKeySequence(Qt::Key_Home), [this] { jump_to_start(); }},
        {"To the End", QKeySequence(Qt::Key_End), [this] { jump_to_end(); }},
    };
    for (const Move& move : moves) {
        QAction* action = play_menu->addAction(move.text);
        action->setShortcut(move.key);
        // connect() keeps its own copy of the function, so the local table may go when this method
        // returns.
        connect(action, &QAction::triggered, this, move.move);
    }

    QMenu* view_menu = menuBar()->addMenu("View");
    zoom_in_action = view_menu->addAction("Zoom In");
    // Ctrl+= too: the same key as Ctrl++ without Shift on most keyboards.
    zoom_in_action->setShortcuts({QKeySequence::ZoomIn, QKeySequence("Ctrl+=")});
    zoom_out_action = view_menu->addAction("Zoom Out");
    zoom_out_action->setShortcut(QKeySequence::ZoomOut);
    whole_action = view_menu->addAction("Whole Input");
    whole_action->setShortcut(QKeySequence("Ctrl+0"));
}

// Builds the widgets from top to bottom and connects them as it goes. Handlers may name widgets
// made further down, such as status_label, because they run only on later events; what is called
// directly here must cope with widgets that do not exist yet.
void PreviewWindow::build_ui() {
    build_actions();

    toolbar = addToolBar("Actions");
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    toolbar->addAction(open_action);
    toolbar->addAction(render_action);
    toolbar->addAction(export_action);
    toolbar->addSeparator();
    toolbar->addAction(undo_action);
    toolbar->addAction(redo_action);
    toolbar->addSeparator();
    toolbar->addAction(zoom_in_action);
    toolbar->addAction(zoom_out_action);
    toolbar->addAction(whole_action);

    auto* central = new QWidget;
    setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(12, 8, 12, 12);

    // The same input and output fields as the main window's.
    auto* paths = new QGridLayout;
    paths->setColumnStretch(1, 1);
    // Adds one row of caption, field and button and returns the field. A null `var` leaves the
    // field unbound, and render() then reads the output path from the field itself.
    auto path_row = [&](int row, const char* caption, TextVariable* var, const char* button,
                        std::function<void()> command) {
        paths->addWidget(new QLabel(caption), row, 0);
        auto* entry = new QLineEdit;
        if (var != nullptr)
            var->bind(entry);
        paths->addWidget(entry, row, 1);
        auto* browse = new QPushButton(button);
        // The command is captured by copy, as the parameter is gone by the time of a click, and
        // tested there because the links may leave it empty.
        connect(browse, &QPushButton::clicked, this, [command] {
            if (command)
                command();
        });
        paths->addWidget(browse, row, 2);
        return entry;
    };
    input_entry = path_row(0, "Input Video:", links_.input, "Browse", [this] { open_video(); });
    output_entry = path_row(1, "Output Video:", links_.output, "Browse", links_.browse_output);
    // A typed input counts once it is complete: Enter, or leaving the field.
    connect(input_entry, &QLineEdit::editingFinished, this, [this] {
        const QString typed = input_entry->text();
        // Enter on the path already analysed must not analyse it anew. While another input is
        // pending the same text does count: typing the current path again then replaces the
        // waiting one.
        if (typed.isEmpty() || (typed.toStdString() == analysed_input_ && !pending_input_))
            return;
        if (links_.input_entered)
            links_.input_entered(typed);
        else
            load(typed);
    });
    // textEdited comes from the user's typing only, so a path set by the program is not reported
    // as an edit.
    connect(output_entry, &QLineEdit::textEdited, this, [this] {
        if (links_.output_edited)
            links_.output_edited();
    });
    layout->addLayout(paths);

    // The picture under the playhead and the transport.
    auto* player_row = new QHBoxLayout;
    video_panel = new VideoPanel;
    player_row->addWidget(video_panel, 3);
    auto* transport = new QVBoxLayout;
    play_btn = new QPushButton("▶ Play");
    play_btn->setToolTip("Play the cut from the playhead (Space)");
    // A click must not take the keyboard focus from the timeline, which the playing and editing
    // keys reach first.
    play_btn->setFocusPolicy(Qt::NoFocus);
    connect(play_btn, &QPushButton::clicked, this, [this] { toggle_play(); });
    transport->addWidget(play_btn);
    auto* original_box = new QPushButton("Play original");
    original_box->setCheckable(true);
    original_box->setFocusPolicy(Qt::NoFocus);
    original_box->setToolTip(original_action->toolTip() + " (O)");
    // The button and the action check each other. This does not go round in circles, because
    // setChecked() with the state already held emits nothing.
    connect(original_box, &QPushButton::toggled, original_action, &QAction::setChecked);
    connect(original_action, &QAction::toggled, original_box, &QPushButton::setChecked);
    transport->addWidget(original_box);
    position_label = new QLabel;
    position_label->setWordWrap(true);
    position_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    transport->addWidget(position_label);
    sound_label = new QLabel;
    sound_label->setWordWrap(true);
    transport->addWidget(sound_label);
    auto* keys = new QLabel(
        "Space plays or pauses · J back 5 s · K pause · L play · ←/→ one frame · Home/End\n"
        "Click or drag the timeline to move the playhead; drag the dashed line to set the "
        "threshold; click the strip under the sound to keep or remove a stretch; Shift+drag "
        "selects a range (Delete removes it, Insert keeps it).");
    keys->setWordWrap(true);
    QFont small = keys->font();
    // pointSizeF() is -1 for a font sized in pixels, so the floor of 7 also keeps the size valid
    // then.
    small.setPointSizeF(std::max(7.0, small.pointSizeF() - 1.0));
    keys->setFont(small);
    transport->addWidget(keys);
    transport->addStretch(1);
    player_row->addLayout(transport, 2);
    layout->addLayout(player_row, 3);

    timeline = new TimelineView;
    layout->addWidget(timeline, 2);
    timeline_scroll = new QScrollBar(Qt::Horizontal);
    layout->addWidget(timeline_scroll);
    // The timeline holds the view and the scroll bar mirrors it: sync_scroll_bar() copies the view
    // to the bar in milliseconds, and a moved bar sends its value back divided by 1000.
    connect(timeline, &TimelineView::view_changed, this, [this] { sync_scroll_bar(); });
    connect(timeline_scroll, &QScrollBar::valueChanged, this,
            [this](int value) { timeline->set_view_start(value / 1000.0); });
    connect(zoom_in_action, &QAction::triggered, this,
            [this] { timeline->zoom_by(2.0, timeline->width() / 2); });
    connect(zoom_out_action, &QAction::triggered, this,
            [this] { timeline->zoom_by(0.5, timeline->width() / 2); });
    connect(whole_action, &QAction::triggered, this, [this] { timeline->zoom_to_fit(); });
    // A drag only asks the player to seek. The drawn playhead and the position text follow from
    // position_changed through show_position(), so dragging, stepping and playing share one path.
    connect(timeline, &TimelineView::playhead_dragged, this,
            [this](double seconds) { player_->seek(seconds); });
    connect(timeline, &TimelineView::threshold_dragged, this, [this](double db) {
        if (!threshold_spin->isEnabled())
            return;
        // A dragged line is a level of the user's own: the automatic one gives way to it, also
        // when the line is let go where the automatic level already was.
        const double level = std::clamp(std::round(db * 2.0) / 2.0, threshold_spin->minimum(),
                                        threshold_spin->maximum());
        // The level was rounded to half a decibel: -33.3 gives round(-66.6) / 2 = -33.5. If that
        // differs from the box, setValue() emits valueChanged, whose handlers clear Automatic and
        // then replan. If it is equal, setValue() would emit nothing, so the branch below does
        // both steps itself.
        if (level != threshold_spin->value()) {
            threshold_spin->setValue(level);
        } else if (automatic_check->isChecked()) {
            set_automatic_quietly(false);
            replan();
        }
    });
    connect(timeline, &TimelineView::stretch_clicked, this,
            [this](double seconds) { flip_stretch_at(seconds); });
    connect(timeline, &TimelineView::selection_changed, this, [this] { update_edit_actions(); });

    connect(player_, &PreviewPlayer::position_changed, this,
            [this](double seconds) { show_position(seconds); });
    connect(player_, &PreviewPlayer::picture_changed, this,
            [this] { video_panel->set_picture(player_->picture()); });
    connect(player_, &PreviewPlayer::playing_changed, this, [this](bool playing) {
        play_btn->setText(playing ? "⏸ Pause" : "▶ Play");
        play_action->setText(playing ? "Pause" : "Play");
    });
    // A device may also fail when it is first opened, at the first Space: say so then too.
    const auto show_sound_state = [this] {
        sound_label->setText(player_->sound_audible() ? QString()
                                                      : player_->sound_unavailable_reason());
    };
    connect(player_, &PreviewPlayer::playing_changed, this, show_sound_state);
    show_sound_state();

    // The settings; a complete value plans the cut again at once.
    auto* controls = new QHBoxLayout;
    threshold_spin = new SettingBox("Threshold", "dB", -90.0, -1.0, 0.5, 1);
    // The lower bound is rounded up to the two decimals the box shows, so the smallest value it
    // offers is never below the limit: a limit of 0.0213 would give ceil(2.13) / 100 = 0.03, where
    // rounding to the nearest would give 0.02.
    min_silence_spin = new SettingBox(
        "Minimum silence", "s", std::ceil(shortest_exact_silence() * 100.0) / 100.0, 10.0, 0.05, 2);
    lead_spin = new SettingBox("Lead", "s", 0.0, 2.0, 0.01, 2);
    tail_spin = new SettingBox("Tail", "s", 0.0, 2.0, 0.01, 2);
    automatic_check = new QCheckBox("Automatic");
    automatic_check->setToolTip(
        "Measure the room and the speech of this recording and cut between the words");
    connect(automatic_check, &QCheckBox::toggled, this, [this] { replan(); });
    // A threshold of the user's own is a fixed one; connected before the replanning below.
    connect(threshold_spin, &QDoubleSpinBox::valueChanged, this,
            [this] { set_automatic_quietly(false); });
    controls->addWidget(automatic_check);
    const std::pair<const char*, SettingBox*> settings_boxes[] = {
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
        connect(box, &SettingBox::refused, this,
                [this](const QString& message) { status_label->setText("✗ " + message); });
    }
    threshold_spin->setToolTip(
        "Sound below this level counts as silence (or drag the dashed line)");
    min_silence_spin->setToolTip("A quiet stretch must last this long to be cut");
    lead_spin->setToolTip("Kept before the sound resumes");
    tail_spin->setToolTip("Kept after the sound stops");
    defaults_btn = new QPushButton("Defaults");
    connect(defaults_btn, &QPushButton::clicked, this, [this] { restore_defaults(); });
    controls->addWidget(defaults_btn);
    controls->addStretch(1);
    layout->addLayout(controls);
    // There is no analysis yet, so the replan() at the end of this call returns at once; it would
    // otherwise reach summary_label, which is made only on the next line.
    restore_defaults();

    summary_label = new QLabel;
    summary_label->setWordWrap(true);
    summary_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(summary_label);

    // The main window's button cuts clip by clip with its own settings; say so here.
    settings_note = new QLabel(
        "These settings and hand edits apply to Render and Export… in this window only. "
        "“REMOVE SILENCE” in the main window cuts with its own settings (-30 dB, or the level "
        "the speech asks for where -30 dB would fail).");
    settings_note->setWordWrap(true);
    settings_note->setFont(small);
    layout->addWidget(settings_note);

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

    keep_shortcuts_window_wide(this, {open_action, render_action, export_action, zoom_in_action,
                                      zoom_out_action, whole_action});
    // The keys of playing and editing (Space, J/K/L, the arrows) reach the timeline first.
    timeline->setFocus();
    show_position(0.0);
}

// Reads the controls afresh at each call. When the last plan used a measured level, replan() wrote
// that level to the threshold box, so threshold_db can be a measured value and not one the user
// typed.
SilenceSettings PreviewWindow::settings() const {
    SilenceSettings settings;
    settings.automatic = automatic_check->isChecked();
    settings.threshold_db = threshold_spin->value();
    settings.min_silence = min_silence_spin->value();
    settings.lead = lead_spin->value();
    settings.tail = tail_spin->value();
    return settings;
}

// Signals stay blocked while the four boxes change, for two reasons: the cut is planned once at
// the end instead of once per box, and the threshold's valueChanged cannot switch Automatic off
// again right after it was switched on.
void PreviewWindow::restore_defaults() {
    const SilenceSettings defaults;
    for (QDoubleSpinBox* box : {threshold_spin, min_silence_spin, lead_spin, tail_spin})
        box->blockSignals(true);
    set_automatic_quietly(true);
    threshold_spin->setValue(defaults.threshold_db);
    min_silence_spin->setValue(defaults.min_silence);
    lead_spin->setValue(defaults.lead);
    tail_spin->setValue(defaults.tail);
    for (QDoubleSpinBox* box : {threshold_spin, min_silence_spin, lead_spin, tail_spin})
        box->blockSignals(false);
    replan();
}

// Changes the check box without its toggled signal, so nothing is planned here. The caller sees to
// the replan(), either directly or through a value change that is still being handled.
void PreviewWindow::set_automatic_quietly(bool automatic) {
    automatic_check->blockSignals(true);
    automatic_check->setChecked(automatic);
    automatic_check->blockSignals(false);
}

// Works out everything that depends on the settings and hand edits from the stored analysis.
// Before the first analysis, and after load() has dropped the last one, it does nothing. It runs
// on the UI thread at each complete change, so what it calls has to stay quick.
void PreviewWindow::replan() {
    if (!analysis_)
        return;
    const SilenceSettings current = settings();
    plan_ = plan_from_analysis(*analysis_, current, edits_.overrides());
    const double duration = plan_->input.duration;

    // What the plan decides, for the timeline: the margins kept at each cut, the pauses too short
    // to count, and whether each hand edit changes anything at these settings.
    TimelineView::Spans margins;
    // Only the middle of a silence is cut. With a tail of 0.2 and a lead of 0.1, a silence from
    // 4.0 to 6.0 is cut from 4.2 to 5.9, which leaves the margins 4.0–4.2 and 5.9–6.0. A silence
    // no longer than the two together has no cut and so gets no margins; the clamps keep the marks
    // inside the input.
    for (const SilentPeriod& period : plan_->silent_periods) {
        const double cut_start = period.start + current.tail;
        const double cut_end = period.end - current.lead;
        if (cut_end <= cut_start)
            continue;
        margins.push_back({std::max(0.0, period.start), std::min(duration, cut_start)});
        margins.push_back({std::max(0.0, cut_end), std::min(duration, period.end)});
    }
    SilenceSettings every_pause = current;
    every_pause.min_silence = shortest_exact_silence();
    TimelineView::Spans short_pauses;
    // The search is repeated with the shortest minimum, because the plan holds only the silences
    // long enough to count. With a minimum of 0.5 s, a pause of 0.3 s is marked, one of 0.05 s is
    // dropped as too short to show, and one of 0.5 s is no short pause.
    for (const SilentPeriod& pause : find_silent_periods(*analysis_, every_pause)) {
        const double length = pause.end - pause.start;
        if (length < current.min_silence && length >= kShortestPauseShown)
            short_pauses.push_back({pause.start, pause.end});
    }
    const std::optional<double> sound_end = analysis_->sound_end();
    // What the settings alone would keep. Each hand edit is compared with it, so the timeline can
    // tell an edit that changes the cut from one that asks for what happens anyway.
    const std::vector<KeepSegment> unedited = plan_keep_segments(
        plan_->silent_periods,
        plan_->input.has_video ? duration : sound_only_length(duration, sound_end), current.lead,
        current.tail, sound_end);
    std::vector<TimelineView::EditMark> edit_marks;
    for (const PlanOverride& edit : edits_.overrides())
        edit_marks.push_back({edit.start, edit.end, edit.keep, override_changes(unedited, edit)});

    // The line is drawn at the box's own threshold unless levels were measured and speech and room
    // could be told apart.
    double level = current.threshold_db;
    if (plan_->levels && plan_->levels->separable) {
        // The box shows the level the recording was cut at.
        threshold_spin->blockSignals(true);
        // The signals must be blocked here: valueChanged would switch Automatic off and call
        // replan() again from within itself. The box rounds to one decimal and keeps to its range,
        // so a measured -41.27 becomes -41.3, and reading it back puts the line where the box
        // says.
        threshold_spin->setValue(plan_->levels->end_db);
        threshold_spin->blockSignals(false);
        level = threshold_spin->value();  // within the box's range, as the line is drawn
    }
    // The timeline is given a pointer to the plan held in plan_, while the player takes a copy.
    // Whoever resets plan_ must first give the timeline a null plan, as load() does.
    timeline->set_plan(&*plan_, level);
    timeline->set_marks(std::move(margins), std::move(short_pauses), std::move(edit_marks));
    player_->set_plan(plan_->frames, duration);
    show_summary();
    show_position(player_->position());
    // The task is unchanged, but the state of Render, Export and the play controls depends on
    // plan_, which has just been replaced.
    set_task(task_);
}

// Describes plan_ in words and refreshes warning_. Both the warning and its colour are cleared
// first, so neither survives from an earlier plan when a branch returns early.
void PreviewWindow::show_summary() {
    warning_.clear();
    summary_label->setStyleSheet(QString());
    if (!plan_) {
        summary_label->setText("No cut yet.");
        return;
    }
    const double input = plan_->input.duration;
    const std::size_t edits = plan_->overrides.size();
    const std::string edited =
        edits == 0 ? std::string()
                   : " " + std::to_string(edits) + (edits == 1 ? " hand edit." : " hand edits.");
    // With the automatic level: how it read the recording ("speech 26 dB above the room"), or
    // why it cuts nothing.
    const std::string levels = plan_->levels ? speech_levels_line(*plan_->levels) + "\n" : "";
    // With a hand edit present the full summary is written even when no silence was found, since
    // the edit alone can remove something.
    if (plan_->silent_periods.empty() && edits == 0) {
        summary_label->setText(text(levels +
                                    "No silence found at these settings: nothing to cut from " +
                                    time_label(input) + "."));
        return;
    }
    const double output = plan_->frames.duration();
    const std::size_t segments = plan_->frames.segments.size();
    const std::size_t silences = plan_->silent_periods.size();
    std::string summary =
        levels + std::to_string(segments) + (segments == 1 ? " segment" : " segments") + " kept, " +
        std::to_string(silences) + (silences == 1 ? " silence" : " silences") + " found." + edited +
        " Removes " + time_label(input - output) + "; the output lasts " + time_label(output) +
        " of " + time_label(input) + ".";
    // A cut that leaves little is most likely a threshold set too high: say so before Render.
    if (input > 0.0 && (input - output > kMostRemovedShare * input || output < kShortestOutput)) {
        // Either condition is enough. Of 60 s with 24 s left, 36 s go, more than half, and the
        // share is 60 %. Of 12 s with 9 s left only 25 % go, but 9 is below kShortestOutput, so
        // the warning also names what remains. The test for a positive input above keeps this
        // division from dividing by zero.
        const int share = static_cast<int>(std::lround((input - output) / input * 100.0));
        warning_ = text("Warning: this cut removes " + std::to_string(share) + " % of the input" +
                        (output < kShortestOutput ? "; only " + time_label(output) + " remain"
                                                  : std::string()) +
                        ". Check the threshold before rendering.");
        summary += " " + warning_.toStdString();
        summary_label->setStyleSheet("QLabel { color: #c05a00; font-weight: bold; }");
    }
    summary_label->setText(text(summary));
}

// Copies the timeline's view to the scroll bar in milliseconds. For 120 s with 30 s in view the
// range is 0 to 90000, a page 30000 and a single step 3000. Signals are blocked because
// valueChanged would send the truncated value back to the timeline and move the view it came from.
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

// The one place that sets task_ and enables the controls to match. It must also be called when
// plan_ or analysis_ has changed under the same task, because most of the conditions below depend
// on them.
void PreviewWindow::set_task(Task task) {
    task_ = task;
    const bool idle = task == Task::none;
    // Rendering needs something to change, a silence or a hand edit, and at least one segment left
    // to write. Export asks only for a plan, so an uncut input can still be exported.
    const bool can_render = idle && plan_ &&
                            (!plan_->silent_periods.empty() || !plan_->overrides.empty()) &&
                            !plan_->frames.segments.empty();
    render_action->setEnabled(can_render);
    export_action->setEnabled(idle && plan_.has_value());
    // Opening stays possible during an analysis, as load() cancels that and queues the new input;
    // only a render disables it.
    open_action->setEnabled(task != Task::rendering);
    for (QDoubleSpinBox* box : {threshold_spin, min_silence_spin, lead_spin, tail_spin})
        box->setEnabled(idle && analysis_.has_value());
    automatic_check->setEnabled(idle && analysis_.has_value());
    defaults_btn->setEnabled(idle && analysis_.has_value());
    // Playing needs only a plan, so it also works during a render, which has its own copy of the
    // frames.
    play_action->setEnabled(plan_.has_value());
    play_btn->setEnabled(plan_.has_value());
    update_edit_actions();
    cancel_btn->setEnabled(!idle);
    progress->setVisible(!idle);
    time_left_label->setVisible(!idle);
    cancel_btn->setVisible(!idle);
    if (idle)
        time_left_label->clear();
}

void PreviewWindow::show_progress(double done, double total) {
    // Progress is posted from the worker, so a report can arrive after the task has ended; it must
    // not touch the hidden bar.
    if (task_ == Task::none)
        return;
    if (total <= 0.0) {
        // A range of 0 to 0 makes Qt show a busy bar without a percentage, used while the total is
        // unknown.
        progress->setRange(0, 0);
        return;
    }
    const double fraction = std::clamp(done / total, 0.0, 1.0);
    progress->setRange(0, 1000);
    progress->setValue(static_cast<int>(fraction * 1000.0));
    const double elapsed = std::chrono::duration<double>(Clock::now() - task_started_).count();
    // The rest is estimated from the pace so far: a quarter done after 10 s gives 10 * 0.75 / 0.25
    // = 30 s left. The first hundredth is skipped, where dividing by a tiny fraction would make
    // the figure jump about.
    if (fraction > 0.01) {
        time_left_label->setText(
            text("about " + clock_label(elapsed * (1.0 - fraction) / fraction, false) + " left"));
    }
}

// Runs `work` on a job of its own. The caller sets the task first and must have made sure that
// job_ is empty, as load() does by returning early and render() by its disabled action.
void PreviewWindow::start_job(std::function<void(VideoProcessor&)> work) {
    task_started_ = Clock::now();
    progress->setRange(0, 0);
    time_left_label->clear();
    // The end is posted and not handled in the callback, because job_ended() destroys the
    // EngineJob and joins its thread, which that thread could not do itself. The captured shared
    // pointer keeps the mailbox alive for a worker that reports late.
    job_ = std::make_unique<EngineJob>(
        links_.log, std::move(work), [mailbox = mailbox_, window = this](const std::string& error) {
            mailbox->post([window, error] { window->job_ended(error); });
        });
}

// Starts the analysis of a new input, or queues it when a job is running. Only the latest request
// is kept: a second one replaces the first in pending_input_.
void PreviewWindow::load(const QString& path) {
    if (closing_ || path.isEmpty())
        return;
    if (job_) {
        // The new input follows once the work under way has ended; an analysis is cut short.
        pending_input_ = path;
        // An analysis is worth nothing once another input is wanted and is cancelled, but a render
        // is left to finish. In both cases job_ended() picks up pending_input_.
        if (analysing()) {
            job_->cancel();
        } else if (rendering()) {
            status_label->setText("The new input is analysed when the render has ended.");
        }
        return;
    }
    player_->clear_input();
    // The timeline holds pointers to plan_ and analysis_, so it is given null for both before they
    // are reset below. The hand edits are left alone here: analysis_done() decides whether they
    // still belong.
    timeline->set_plan(nullptr, threshold_spin->value());
    timeline->set_analysis(nullptr);
    timeline->set_marks({}, {}, {});
    timeline->set_selection(std::nullopt);
    plan_.reset();
    analysis_.reset();
    // With this cleared, a path whose analysis fails or is cancelled can be entered again, since
    // the input field skips only the path that is stored here.
    analysed_input_.clear();
    last_render_.reset();
    show_summary();

    const std::string input = path.toStdString();
    status_label->setText(text("Analysing the sound of " + file_name(input) + "…"));
    set_task(Task::analysing);
    start_job([mailbox = mailbox_, window = this, input](VideoProcessor& processor) {
        // Held by a shared pointer, so that copying the posted function copies a pointer and not
        // the whole analysis.
        auto outcome = std::make_shared<AnalysisOutcome>(
            analyze_sound(processor, input, [&](double done, double total) {
                mailbox->post([window, done, total] { window->show_progress(done, total); });
            }));
        // The processor belongs to the worker, so the path of its ffmpeg is copied out here; the
        // player needs it later for its own children.
        mailbox->post([window, outcome, input, ffmpeg = processor.ffmpeg_executable()] {
            window->analysis_done(outcome, input, ffmpeg);
        });
    });
}

// Takes over the worker's result on the UI thread. On failure or cancelling only the status
// changes: load() has already emptied analysis_ and plan_, so the window stays without a cut.
void PreviewWindow::analysis_done(std::shared_ptr<AnalysisOutcome> outcome, const std::string& path,
                                  const std::string& ffmpeg) {
    if (outcome->analysis) {
        analysis_ = std::move(*outcome->analysis);
        analysed_input_ = path;
        // Hand edits belong to their input.
        if (path != edits_input_) {
            // Analysing the same file again keeps its edits. edits_input_ is not cleared by
            // load(), so even a failed attempt at another file in between does not lose them.
            edits_.reset();
            edits_input_ = path;
        }
        timeline->set_analysis(&*analysis_);
        const VideoInfo& info = analysis_->input;
        // The player must know the input before replan() gives it a plan to play from it.
        player_->set_input(ffmpeg, path, info.width, info.height, info.has_video);
        replan();
        status_label->setText(text(file_name(path) + ": " + time_label(analysis_->input.duration) +
                                   " analysed. Tune the settings, then Render."));
    } else if (outcome->cancelled) {
        status_label->setText("Analysis cancelled.");
    } else {
        status_label->setText(text("✗ " + outcome->error));
    }
}

// Checks the output path before any work starts, from the cheapest refusal to the one question. A
// refusal leaves the task idle, since set_task() is called only after the last check.
void PreviewWindow::render() {
    if (!render_action->isEnabled() || !plan_)
        return;
    const std::string output =
        links_.output != nullptr ? links_.output->get_utf8() : output_entry->text().toStdString();
    if (output.empty()) {
        QMessageBox::warning(this, "Warning", "Please select an output file");
        return;
    }
    // This has to come before the overwrite question below: the input exists, so a Yes there would
    // let the render write over its own source.
    if (same_file(analysed_input_, output)) {
        QMessageBox::critical(this, "Error",
                              text("The output must not be the input file:\n" + output));
        return;
    }
    if (const std::optional<std::string> folder = missing_folder(output)) {
        QMessageBox::critical(this, "Error",
                              text("The output's folder does not exist:\n" + *folder +
                                   "\n\nChoose another output than:\n" + output));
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
    // The worker gets copies of the paths and the frames and reads no field of the window, so it
    // needs no lock.
    start_job([mailbox = mailbox_, window = this, input = analysed_input_, output,
               frames = plan_->frames](VideoProcessor& processor) {
        // Progress is counted in seconds of the output, so the total is the length of the cut and
        // not that of the input.
        const double total = frames.duration();
        auto outcome = std::make_shared<RenderOutcome>(
            render_fast(processor, input, output, frames, [&](double seconds) {
                mailbox->post([window, seconds, total] { window->show_progress(seconds, total); });
            }));
        mailbox->post([window, outcome, output] { window->render_done(outcome, output); });
    });
}

// Reports how the render ended and keeps the outcome in last_render_. The task is not ended here:
// job_ended() does that once the job itself has finished.
void PreviewWindow::render_done(std::shared_ptr<RenderOutcome> outcome, const std::string& output) {
    last_render_ = *outcome;
    if (outcome->cancelled) {
        status_label->setText("Render cancelled.");
    } else if (outcome->success) {
        // The lengths as the window writes every time: "22:38.920", not "1358.920s".
        std::string lengths;
        if (const std::optional<StreamFacts>& facts = outcome->output) {
            if (facts->has_video)
                lengths += "video " + time_label(facts->video_duration) + ", ";
            lengths += "audio " + time_label(facts->audio_duration) + ", ";
        }
        // This is still the plan that was rendered: during a render the settings are disabled,
        // change_edits(), undo and redo do nothing, and load() only queues its input.
        const RenderPlan* frames = plan_ ? &plan_->frames : nullptr;
        status_label->setText(text(
            "✓ Rendered " + std::to_string(frames ? frames->segments.size() : 0) +
            " segments: " + lengths + "planned " + time_label(frames ? frames->duration() : 0.0) +
            " (within one frame of the plan). Saved to: " + output));
    } else {
        status_label->setText(text("✗ " + outcome->message));
    }
    if (links_.log)
        links_.log(status_label->text().toStdString());
}

// Only asks the job to stop. The window stays in its task until job_ended() arrives, so the button
// is disabled here to take one request, and the next set_task() decides about it again.
void PreviewWindow::cancel() {
    if (!job_)
        return;
    job_->cancel();
    cancel_btn->setEnabled(false);
    status_label->setText("Cancelling…");
}

// Last step of a job, whether it worked, failed or was cancelled. job_ must be empty before load()
// is called below, or load() would see a running job and queue the input once more.
void PreviewWindow::job_ended(const std::string& start_error) {
    job_.reset();  // its thread has done its work: this only joins it
    if (!start_error.empty())
        status_label->setText(text("✗ Failed to initialize: " + start_error));
    set_task(Task::none);
    if (closing_) {
        // closeEvent() left the deletion to this point because the worker was still running. It is
        // deferred, as this method still runs on the window.
        deleteLater();
        return;
    }
    if (pending_input_) {
        // Copied out before the field is reset, because load() takes its path by reference.
        const QString next = *pending_input_;
        pending_input_.reset();
        load(next);
    }
}

// Without an open_file link the whole choice is left to browse_input, if that is set. Otherwise
// the dialog is shown here, and no answer or an empty one leaves the current input as it is.
void PreviewWindow::open_video() {
    if (!links_.open_file) {
        if (links_.browse_input)
            links_.browse_input();
        return;
    }
    const FileDialogRequest request{
        "Select Video File",
        {"Video files (*.mp4 *.avi *.mov *.mkv *.flv *.wmv)", "All files (*.*)"},
        {},
        {}};
    const std::optional<QString> chosen = links_.open_file(this, request);
    if (!chosen || chosen->isEmpty())
        return;
    if (links_.take_input)
        links_.take_input(*chosen);
    else
        load(*chosen);
}

// New lists of hand edits go through here, so the check for an idle window with an analysis stands
// in one place. Undo and redo move within the stored edits instead and repeat the check for the
// task.
void PreviewWindow::change_edits(std::vector<PlanOverride> edits) {
    if (!analysis_ || task_ != Task::none)
        return;
    edits_.change(std::move(edits));
    replan();
}

void PreviewWindow::flip_stretch_at(double seconds) {
    if (!plan_ || task_ != Task::none)
        return;
    const std::vector<PlanOverride>& edits = edits_.overrides();
    // A hand edit clicked again is taken back: the stretch is as the settings make it.
    if (const std::optional<std::size_t> at = override_at(edits, seconds)) {
        // overrides() gives a reference to the stored list, so the edit is taken out of a copy and
        // the change goes through edits_ as a whole.
        std::vector<PlanOverride> rest = edits;
        rest.erase(rest.begin() + static_cast<long>(*at));
        change_edits(std::move(rest));
        return;
    }
    // Otherwise the kept or removed stretch under the click, as the timeline shows it, flips.
    const RenderPlan& frames = plan_->frames;
    const double duration = plan_->input.duration;
    // `from` is the end of the previous kept segment, so a time before the next start lies in the
    // removed gap between them. With 0–4 and 6–10 kept of 12 s, a click at 5 keeps 4–6, one at 7
    // removes 6–10, and one at 11 passes both segments and keeps 10–12 below the loop.
    double from = 0.0;
    for (const FrameSegment& segment : frames.segments) {
        const double start = frames.time_of(segment.first_frame);
        // The last frame can end a little after the input does, so the stretch is cut off at the
        // input's length.
        const double end = std::min(duration, frames.time_of(segment.end_frame));
        if (seconds < start) {
            change_edits(with_override(edits, {from, start, true}));
            return;
        }
        if (seconds < end) {
            change_edits(with_override(edits, {start, end, false}));
            return;
        }
        from = end;
    }
    if (from < duration)
        change_edits(with_override(edits, {from, duration, true}));
}

// Turns the selected range into a hand edit that keeps or removes it, then drops the selection. A
// selection without length makes no edit.
void PreviewWindow::edit_selection(bool keep) {
    const std::optional<std::pair<double, double>> selected = timeline->selection();
    if (!selected || selected->second <= selected->first)
        return;
    change_edits(with_override(edits_.overrides(), {selected->first, selected->second, keep}));
    timeline->set_selection(std::nullopt);
}

void PreviewWindow::undo_edit() {
    // The task is tested first, so that during a job the stored edits do not move without a new
    // plan to match.
    if (task_ == Task::none && edits_.undo())
        replan();
}

void PreviewWindow::redo_edit() {
    if (task_ == Task::none && edits_.redo())
        replan();
}

void PreviewWindow::clear_edits() {
    // An empty list is passed as a change like others; edits_.reset() is used only when the input
    // changes.
    change_edits({});
}

// Called by set_task() and whenever the selection changes, as the actions depend on both. During a
// task all five are off, matching the checks in the methods they call.
void PreviewWindow::update_edit_actions() {
    const bool editable = task_ == Task::none && analysis_.has_value();
    undo_action->setEnabled(editable && edits_.can_undo());
    redo_action->setEnabled(editable && edits_.can_redo());
    const bool selected = timeline->selection().has_value();
    remove_range_action->setEnabled(editable && selected);
    keep_range_action->setEnabled(editable && selected);
    clear_edits_action->setEnabled(editable && !edits_.overrides().empty());
}

void PreviewWindow::toggle_play() {
    player_->toggle();
}

void PreviewWindow::step_frames(int frames) {
    player_->pause();
    // Counts in whole steps instead of adding a step to the time, so a playhead in the middle of a
    // frame lands on a frame's start. At 30 fps, 1.05 s lies in frame 31, and one step forward
    // goes to 32 / 30 = 1.067 s. Before the first frame the time is held at 0.
    const double step = player_->step_duration();
    // To the start of the frame beside the one under the playhead.
    const auto current = static_cast<double>(player_->position_step());
    player_->seek(std::max(0.0, (current + frames) * step));
}

void PreviewWindow::jump_to_start() {
    player_->seek(0.0);
}

void PreviewWindow::jump_to_end() {
    player_->pause();
    // The start of the last frame: the playhead shows a picture there.
    const double step = player_->step_duration();
    // The length is rounded up to whole frames and one frame is taken off. At 30 fps, 10.0 s is
    // 300 frames and gives 299 / 30 = 9.967 s; 10.01 s is 300.3, rounded up to 301, and gives 10.0
    // s. The small term keeps a quotient such as 300.0000001 from counting as 301 frames, which
    // would put the playhead at the very end.
    player_->seek(std::max(0.0, std::ceil(player_->duration() / step - 1e-6) * step - step));
}

void PreviewWindow::jump_back() {
    // Unlike the single-frame steps this does not pause, so a playing cut goes on from five
    // seconds earlier.
    player_->seek(std::max(0.0, player_->position() - 5.0));
}

// Refreshes what depends on the playhead. It runs on each position_changed and also from replan(),
// because a new plan can remove the time under a playhead that has not moved.
void PreviewWindow::show_position(double seconds) {
    timeline->set_playhead(plan_ ? seconds : -1.0);
    // The view follows only while playing, so that a paused user can look at another part of the
    // timeline.
    if (player_->playing())
        timeline->follow(seconds);
    if (!plan_) {
        position_label->clear();
        video_panel->set_removed(false);
        video_panel->set_note(QString());
        return;
    }
    // The playhead is a time of the input. Its place in the cut is worked out here, and no place
    // means that the picture is marked as removed.
    const std::optional<double> in_cut = output_time_of(plan_->frames, seconds);
    video_panel->set_removed(!in_cut.has_value());
    std::string where =
        "Playhead " + time_label(seconds) + " of " + time_label(plan_->input.duration);
    where += in_cut ? "; in the cut " + time_label(*in_cut) + " of " +
                          time_label(plan_->frames.duration())
                    : "; removed by the cut";
    position_label->setText(text(where));
    video_panel->set_note(player_->problem().isEmpty() ? QString() : "✗ " + player_->problem());
}

// Closes for good: the window deletes itself, so it must have been made with new. Only a render is
// asked about, since an analysis can simply be run again.
void PreviewWindow::closeEvent(QCloseEvent* event) {
    // A render under way is lost by closing: ask, as the main window asks about its run.
    if (rendering() && !closing_) {
        const auto answer =
            QMessageBox::question(this, "Quit", "Processing in progress. Quit anyway?",
                                  QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
        if (answer != QMessageBox::Ok) {
            event->ignore();
            return;
        }
    }
    // From here on load() takes no input, a second close asks nothing, and job_ended() deletes the
    // window instead of going on.
    closing_ = true;
    pending_input_.reset();
    // Ends the player's children now and not in the destructor, which may run only after the job
    // has wound down.
    player_->stop();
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
