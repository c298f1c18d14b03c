/*
 * Drives the preview window through a real main window, as a user would: the fixture fills in the
 * paths, triggers the menu entry and waits for the analysis. Tests then change settings, trigger
 * actions or drop files. Work that runs on is waited for by pumping events until the window
 * reports it is done, and the results are read from the widgets, the plan, the log panel and the
 * files on disk. Samples are shared by the tests of one process, while output goes to a folder per
 * test. Answers to dialogs must be queued before the action that opens them.
 */
#include "app/preview/preview_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolBar>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/gui_fixture.h"
#include "app/main/main_window.h"
#include "app/preview/setting_box.h"
#include "app/preview/time_label.h"
#include "app/preview/timeline_view.h"
#include "app/startup/startup_fixture.h"
#include "app/text_variable.h"
#include "platform/staged_output.h"
#include "platform/utf8_path.h"
#include "support/test_support.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A local file dragged onto `target` and dropped there, as the window system delivers it.
void drop_on(QWidget* target, const QList<QUrl>& urls) {
    // Both events point at this one object, so it has to outlive the two sendEvent calls, which
    // deliver synchronously.
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint at = target->rect().center();
    // The enter event comes first because a widget normally accepts a drag there. Its answer is
    // not looked at: the drop is sent either way, so a refused drop shows up in the tests as
    // nothing having changed.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
}

// Finds the first entry of the menu bar's "Preview" menu, or null when there is no such menu or it
// is empty. The title is compared exactly, so adding an "&" for a mnemonic would stop it from
// matching.
QAction* preview_menu_entry(SimpleGUI& gui) {
    for (QAction* menu : gui.root->menuBar()->actions()) {
        if (menu->text() == "Preview" && menu->menu() && !menu->menu()->actions().isEmpty())
            return menu->menu()->actions().front();
    }
    return nullptr;
}

TEST(TimeLabelTest, WritesTimesTheWayThePreviewShowsThem) {
    struct Case {
        double seconds;
        const char* label;
    };
    // The two values just under a minute pin the order of the steps: the time is rounded to
    // milliseconds before its form is chosen. 59.9994 rounds to 59.999 and stays in seconds, while
    // 59.9996 rounds to 60.000 and so becomes "1:00.000", not "60.000 s".
    for (const Case& c :
         {Case{0.0, "0.000 s"}, Case{2.9304, "2.930 s"}, Case{59.9994, "59.999 s"},
          Case{59.9996, "1:00.000"}, Case{65.25, "1:05.250"}, Case{3723.45, "1:02:03.450"}}) {
        EXPECT_EQ(time_label(c.seconds), c.label) << c.seconds;
    }
    // The flag decides whether tenths are written. The minutes are there even below one minute,
    // and the hours appear once they are needed.
    EXPECT_EQ(clock_label(5.54, true), "0:05.5");
    EXPECT_EQ(clock_label(3600.0, false), "1:00:00");
}

// Gives each test its own main window, output folder and scripted file dialogs, on top of sample
// videos that are made once and kept for the whole suite.
class PreviewWindowTest : public ::testing::Test {
protected:
    // The folder is suite-wide because making a sample is slow compared with reading it: tests
    // that run in one process reuse what an earlier one made. Tests must therefore leave the
    // samples unchanged and work on a copy if they need to alter one.
    static void SetUpTestSuite() { shared_ = new TempFolder("tarnwick_preview_media_"); }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    // A sample made on first use (each test runs in a process of its own under ctest).
    static fs::path sample(const std::string& name, const std::string& options) {
        // The file name alone decides whether a sample is reused. The options count only when the
        // file is made, so two callers that pass the same name must also pass the same options.
        const fs::path path = *shared_ / name;
        if (!fs::exists(path)) {
            // The options are left unquoted so that the shell splits them into separate arguments.
            // The paths are in single quotes because a sample's name may hold a space, as "long
            // talk.mp4" does.
            EXPECT_EQ(
                shell("bash '" + std::string(TARNWICK_SOURCE_DIR) + "/scripts/make_sample.sh' " +
                      options + " '" + path.string() + "' >/dev/null"),
                0);
        }
        return path;
    }
    // Speech-like sound with the sample's pauses: 4-5.2 s, 9.5-11.5 s and 17-18.2 s.
    static fs::path talk() { return sample("talk.mp4", "-d 20 -s 160x120"); }
    // Long enough that a render is still under way when it is cancelled.
    static fs::path long_talk() { return sample("long talk.mp4", "-d 90 -s 320x180"); }

    void SetUp() override {
        // The preview decodes its input's sound with ffmpeg, and the samples come from
        // scripts/make_sample.sh.
        TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
        // The scripted dialogs go in before a test can act on the window, so Browse, "Open Video…"
        // and "Export…" take their answers from files_ and no real dialog waits for a user.
        gui_ = make_main_window();
        gui_->set_file_dialogs(files_.dialogs());
    }

    // Opens the preview from the main window's menu on `input` and waits for its analysis.
    PreviewWindow* open_preview(const fs::path& input, const fs::path& output) {
        // The paths go into the main window's entries, not the preview's, so opening the preview
        // also exercises the link that carries them over.
        gui_->input_entry->setText(QString::fromStdString(input.string()));
        gui_->output_entry->setText(QString::fromStdString(output.string()));
        QAction* entry = preview_menu_entry(*gui_);
        // An ASSERT cannot be used in a function that returns a value, so a failure is recorded
        // with EXPECT and followed by an explicit return. Callers have to check the result for
        // null before they use it.
        EXPECT_NE(entry, nullptr);
        if (entry == nullptr)
            return nullptr;
        entry->trigger();
        PreviewWindow* preview = gui_->preview;
        EXPECT_NE(preview, nullptr);
        if (preview == nullptr)
            return nullptr;
        // The end of the analysis does not mean that it succeeded. A null analysis afterwards
        // marks a failure, and the status text is printed with it to give the reason. The window
        // is returned even then, which is why callers check plan() as well.
        EXPECT_TRUE(process_events_until([&] { return !preview->analysing(); }));
        EXPECT_NE(preview->analysis(), nullptr) << preview->status_label->text().toStdString();
        return preview;
    }

    // Brings a render to the point where stopping it interrupts real work. If a file already
    // exists at the output path, the caller needs a DialogAnswerer in place, since the overwrite
    // question comes up inside the trigger.
    void start_render_and_wait_for_progress(PreviewWindow& preview) {
        preview.render_action->trigger();
        ASSERT_TRUE(preview.rendering());
        // The wait also ends when the render does, so one that fails or finishes early is reported
        // by the check below and not by a timeout.
        ASSERT_TRUE(process_events_until(
            [&] { return !preview.rendering() || preview.progress->value() > 0; }));
        ASSERT_TRUE(preview.rendering()) << "the render ended before it could be stopped";
        // Progress is counted out of 1000, so a value above zero means at least a thousandth of
        // the work is reported as done.
        EXPECT_EQ(preview.progress->maximum(), 1000);
        EXPECT_TRUE(preview.cancel_btn->isEnabled());
    }

    // "Export…" with `answer` from the save dialog; waits until the export has ended.
    void export_as(PreviewWindow& preview, std::optional<QString> answer) {
        // The answer has to be queued before the trigger, because the dialog asks for it while the
        // action runs. No value stands for a dialog that was cancelled; no export runs then and
        // the wait ends at once.
        files_.save_answers.push_back(std::move(answer));
        preview.export_action->trigger();
        ASSERT_TRUE(process_events_until([&] { return !preview.exporting(); }));
    }

    static QString utf8(const fs::path& path) {
        return QString::fromStdString(platform::path_to_utf8(path));
    }

    // A raw pointer so that the folder is created and deleted at the suite's set-up and tear-down,
    // not at some point during static destruction.
    static TempFolder* shared_;
    TempFolder folder_{"tarnwick_preview_"};
    ScriptedFileDialogs files_;
    // Declared last so that it is destroyed first: the window goes while the dialogs it was given
    // and the folder it writes to still exist.
    std::unique_ptr<SimpleGUI> gui_;
};

TempFolder* PreviewWindowTest::shared_ = nullptr;

TEST_F(PreviewWindowTest, OpensOnTheInputAndShowsItsCut) {
    PreviewWindow* preview = open_preview(talk(), folder_ / "out.mp4");
    ASSERT_TRUE(preview && preview->plan());
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->input_path(), talk().string());
    EXPECT_EQ(preview->input_entry->text(), gui_->input_entry->text());
    EXPECT_EQ(preview->output_entry->text(), gui_->output_entry->text());

    const CutPlan& plan = *preview->plan();
    // The automatic level: the silences start where the sound meets the room, which the sound
    // codec's ringing after a tone carries some milliseconds past the tone.
    ASSERT_EQ(plan.silent_periods.size(), 3u);
    // The expected times are the edges of the sample's pauses: the first starts at 4 s and the
    // third ends at 18.2 s.
    EXPECT_NEAR(plan.silent_periods[0].start, 4.0, 0.05);
    EXPECT_NEAR(plan.silent_periods[2].end, 18.2, 0.05);
    EXPECT_EQ(preview->timeline->duration(), plan.input.duration);
    EXPECT_TRUE(preview->render_action->isEnabled());
    const std::string summary = preview->summary_label->text().toStdString();
    EXPECT_NE(summary.find(std::to_string(plan.frames.segments.size()) + " segments kept"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find(time_label(plan.frames.duration())), std::string::npos) << summary;

    // Hovering shows the span under the pointer.
    TimelineView& timeline = *preview->timeline;
    // What is removed lies between the end of one kept segment and the start of the next;
    // end_frame is the first frame that is no longer kept. The midpoint is probed so that rounding
    // to a whole pixel cannot land in a neighbouring span.
    const double removed_start = plan.frames.time_of(plan.frames.segments[0].end_frame);
    const double removed_end = plan.frames.time_of(plan.frames.segments[1].first_frame);
    EXPECT_EQ(timeline.span_text_at(timeline.x_of((removed_start + removed_end) / 2)).toStdString(),
              "Removed " + time_label(removed_start) + " – " + time_label(removed_end) + " (" +
                  time_label(removed_end - removed_start) + ")");
    // The first kept span starts at zero, so its end and its length are the same number and
    // removed_start is expected twice.
    EXPECT_EQ(
        timeline.span_text_at(timeline.x_of(1.0)).toStdString(),
        "Kept 0.000 s – " + time_label(removed_start) + " (" + time_label(removed_start) + ")");

    // Zooming in shows less and keeps the point under the pointer; the scroll bar follows.
    const int anchor = timeline.x_of(10.0);
    // For the 20 s sample a zoom of 4 leaves about 5 s in view. The point under the anchor may
    // shift by up to two pixels' worth of time, since positions are whole pixels.
    timeline.zoom_by(4.0, anchor);
    EXPECT_NEAR(timeline.view_span(), plan.input.duration / 4, 1e-9);
    EXPECT_NEAR(timeline.time_at(anchor), 10.0, timeline.view_span() / timeline.width() * 2);
    // The scroll bar counts in milliseconds, so a view of 5 s makes a page step of 5000. Its
    // integer steps are also why the end of the view is compared with a tolerance of 0.01 s below.
    EXPECT_EQ(preview->timeline_scroll->pageStep(), static_cast<int>(timeline.view_span() * 1000));
    preview->timeline_scroll->setValue(preview->timeline_scroll->maximum());
    EXPECT_NEAR(timeline.view_start() + timeline.view_span(), plan.input.duration, 0.01);

    // The main window is as it was.
    EXPECT_EQ(gui_->status_label->text(), "Ready");
    EXPECT_FALSE(gui_->processing);
}

// Each control plans the cut again at once; the window shows the plan the analysis gives for the
// settings in its boxes.
TEST_F(PreviewWindowTest, EveryControlReplansAtOnce) {
    PreviewWindow* preview = open_preview(talk(), folder_ / "out.mp4");
    ASSERT_TRUE(preview && preview->plan());
    struct Change {
        const char* control;
        QDoubleSpinBox* box;
        double value;
    };
    // The changes add up, as no box is reset between them: "tail" is tried with the threshold,
    // minimum silence and lead already changed. The threshold comes first and turns the automatic
    // level off, so the other three act on a fixed level.
    const Change changes[] = {
        {"threshold", preview->threshold_spin, -12.0},
        {"minimum silence", preview->min_silence_spin, 1.5},
        {"lead", preview->lead_spin, 0.3},
        {"tail", preview->tail_spin, 0.5},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.control);
        // Copied by value, because the window replaces its plan as soon as the box changes.
        const CutPlan before = *preview->plan();
        const QString summary_before = preview->summary_label->text();
        change.box->setValue(change.value);
        // No event processing: the new plan is there at once.
        const CutPlan expected = plan_from_analysis(*preview->analysis(), preview->settings());
        EXPECT_EQ(preview->settings().threshold_db, preview->threshold_spin->value());
        // The expected plan comes from the same planning function with the window's own settings.
        // This checks that the window passes its settings on and keeps the result, not that the
        // planning itself is right.
        EXPECT_EQ(preview->plan()->silent_periods, expected.silent_periods);
        EXPECT_EQ(preview->plan()->frames.segments, expected.frames.segments);
        // Without this a control that is connected to nothing would pass, as the old and the new
        // plan would agree. A new value in the table must therefore really move a cut in the
        // sample.
        EXPECT_NE(preview->plan()->frames.segments, before.frames.segments);
        EXPECT_NE(preview->summary_label->text(), summary_before);
    }

    // The sample's longest pause lasts 2 s, from 9.5 to 11.5 s, so a minimum of 10 s leaves
    // nothing to cut and Render has nothing to offer.
    preview->min_silence_spin->setValue(10.0);  // longer than any pause
    EXPECT_TRUE(preview->plan()->silent_periods.empty());
    EXPECT_TRUE(preview->summary_label->text().startsWith("No silence found at these settings"));
    EXPECT_FALSE(preview->render_action->isEnabled());

    preview->restore_defaults();
    const SilenceSettings defaults;
    // The automatic level, shown in the threshold box; a threshold typed in turned it off.
    EXPECT_TRUE(preview->automatic_check->isChecked());
    EXPECT_TRUE(preview->settings().automatic);
    // The levels are optional and are dereferenced next, so their absence has to end the test
    // here.
    ASSERT_TRUE(preview->plan()->levels);
    // The box cannot show less than its minimum, so a measured level below that is expected as the
    // minimum. The tolerance of 0.05 allows for a value rounded to one decimal.
    EXPECT_NEAR(preview->threshold_spin->value(),
                std::max(preview->plan()->levels->end_db, preview->threshold_spin->minimum()),
                0.05);
    EXPECT_TRUE(preview->summary_label->text().startsWith("Automatic level: silence below "));
    EXPECT_EQ(preview->min_silence_spin->value(), defaults.min_silence);
    EXPECT_EQ(preview->lead_spin->value(), defaults.lead);
    EXPECT_EQ(preview->tail_spin->value(), defaults.tail);
    EXPECT_EQ(preview->plan()->silent_periods.size(), 3u);
    EXPECT_TRUE(preview->render_action->isEnabled());
}

TEST_F(PreviewWindowTest, RendersThePlanItShowsToTheFrame) {
    const fs::path output = folder_ / "talk cut.mp4";
    PreviewWindow* preview = open_preview(talk(), output);
    ASSERT_TRUE(preview && preview->plan());
    // Moves the plan away from the default settings, so a render that ignored the boxes would give
    // a different length.
    preview->lead_spin->setValue(0.1);
    const RenderPlan shown = preview->plan()->frames;

    // The checks that follow run before any event is processed: the window must count as rendering
    // and lock its controls within the trigger itself, or a second click could still get in.
    preview->render_action->trigger();
    EXPECT_TRUE(preview->rendering());
    EXPECT_FALSE(preview->render_action->isEnabled());
    EXPECT_FALSE(preview->lead_spin->isEnabled());
    EXPECT_TRUE(preview->progress->isVisibleTo(preview));
    ASSERT_TRUE(process_events_until([&] { return !preview->rendering(); }));

    ASSERT_TRUE(preview->last_render());
    EXPECT_TRUE(preview->last_render()->success) << preview->last_render()->message;
    const double frame = shown.frame_duration();
    // The picture and the sound are each allowed one frame of difference from the plan. The extra
    // microsecond keeps a difference of exactly one frame from failing on floating-point rounding.
    EXPECT_NEAR(probe_duration(output, "v:0"), shown.duration(), frame + 1e-6);
    EXPECT_NEAR(probe_duration(output, "a:0"), shown.duration(), frame + 1e-6);
    const std::string status = preview->status_label->text().toStdString();
    // Searching backwards from position 0 can match only at the start, so a result of 0 means
    // "starts with". The same idiom is used for the other prefixes in these tests.
    EXPECT_EQ(status.rfind("✓ Rendered " + std::to_string(shown.segments.size()) + " segments", 0),
              0u)
        << status;
    EXPECT_NE(status.find(output.string()), std::string::npos);
    // The result must also reach the main window's log panel, not just the preview's status line.
    EXPECT_TRUE(panel_has_line_starting(*gui_, "✓ Rendered "));
    EXPECT_FALSE(preview->progress->isVisibleTo(preview));
    EXPECT_TRUE(preview->render_action->isEnabled());
}

TEST_F(PreviewWindowTest, RenderAsksBeforeOverwritingAndRefusesTheInput) {
    const fs::path output = folder_ / "taken.mp4";
    // The text is no video, so the slightest write to this path by a render would show when it is
    // read back.
    write_file(output, "keep me", 0644);
    PreviewWindow* preview = open_preview(talk(), output);
    ASSERT_TRUE(preview && preview->plan());
    {
        // The answerer must exist before the trigger: the question is asked and answered inside
        // it, so seen() can be read on the next line. Its scope ends before the next case, which
        // brings its own answer.
        DialogAnswerer answers({DialogAnswerer::click(QMessageBox::No)});
        preview->render_action->trigger();
        ASSERT_EQ(answers.seen().size(), 1u);
        EXPECT_EQ(answers.seen()[0].title, "Confirm");
        EXPECT_EQ(answers.seen()[0].text.toStdString(),
                  "File exists:\n" + output.string() + "\n\nOverwrite?");
    }
    EXPECT_FALSE(preview->rendering());
    EXPECT_EQ(read_file(output), "keep me");

    // The output now names the input itself. Exactly one dialog is expected, so the refusal has to
    // come in place of the overwrite question, although that file exists too.
    gui_->output_entry->setText(QString::fromStdString(talk().string()));
    {
        DialogAnswerer answers({DialogAnswerer::click(QMessageBox::Ok)});
        preview->render_action->trigger();
        ASSERT_EQ(answers.seen().size(), 1u);
        EXPECT_EQ(answers.seen()[0].title, "Error");
    }
    EXPECT_FALSE(preview->rendering());

    // An empty output is caught before a path is made of it, with a message that asks for a file.
    gui_->output_entry->clear();
    {
        DialogAnswerer answers({DialogAnswerer::click(QMessageBox::Ok)});
        preview->render_action->trigger();
        ASSERT_EQ(answers.seen().size(), 1u);
        EXPECT_EQ(answers.seen()[0].text, "Please select an output file");
    }
    EXPECT_FALSE(preview->rendering());
}

// The preview's render writes every container the dialogs offer that can hold its output, whole
// and checked (decoded, it holds the frames of the plan shown), and refuses the others before it
// encodes anything, keeping the file the user had there.
struct PreviewContainerCase {
    // Written with its leading dot, as it is appended to the file name.
    std::string extension;
    // False means that the render must refuse this container and leave the existing file as it is.
    bool written;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const PreviewContainerCase& c, std::ostream* out) {
    *out << c.extension;
}

// Joins the window fixture with GoogleTest's parameter interface, so that each container runs as a
// test of its own with a fresh window and folder.
class PreviewContainerTest : public PreviewWindowTest,
                             public ::testing::WithParamInterface<PreviewContainerCase> {};

TEST_P(PreviewContainerTest, RendersTheContainerOrRefusesItFirst) {
    const PreviewContainerCase& c = GetParam();
    const fs::path output = folder_ / ("talk cut" + c.extension);
    write_file(output, "keep me", 0644);
    PreviewWindow* preview = open_preview(talk(), output);
    ASSERT_TRUE(preview && preview->plan());
    const RenderPlan shown = preview->plan()->frames;

    // A file is already at the output path, so the overwrite question has to be answered with Yes.
    // The number of dialogs is not checked, so the test holds whether a refusal comes before or
    // after that question.
    DialogAnswerer answers({DialogAnswerer::click(QMessageBox::Yes)});
    preview->render_action->trigger();
    ASSERT_TRUE(process_events_until([&] { return !preview->rendering(); }));

    ASSERT_TRUE(preview->last_render());
    const std::string message = preview->last_render()->message;
    if (c.written) {
        EXPECT_TRUE(preview->last_render()->success) << message;
        // The frames are counted by decoding the whole file, so a wrong duration in the header
        // cannot hide a lost or doubled frame. The count has to match exactly.
        EXPECT_EQ(decoded_video_frames(output), static_cast<std::size_t>(shown.total_frames()));
        // Dividing by the rate of 48000 turns samples into seconds: 480000 samples are 10 s. The
        // tolerance of 0.05 s equals 2400 samples.
        EXPECT_NEAR(decoded_audio_samples(output) / 48000.0, shown.duration(), 0.05);
    } else {
        EXPECT_FALSE(preview->last_render()->success);
        EXPECT_EQ(message.rfind("Cannot write " + output.string(), 0), 0u) << message;
        // A panel line that names the video encoder is taken as the sign that encoding had begun,
        // which a refusal must come before.
        for (const std::string& line : panel_lines(*gui_))
            EXPECT_EQ(line.find("libx264"), std::string::npos) << "something was encoded";
        EXPECT_EQ(read_file(output), "keep me");
    }
    // Holds for both outcomes: a written file must have left its staging name behind, and a
    // refused one must not leave a staged file next to the user's.
    for (const std::string& name : sorted_names(folder_.path()))
        EXPECT_FALSE(platform::is_staged_file_name(name)) << "left " << name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PreviewContainerTest,
    ::testing::Values(PreviewContainerCase{".mp4", true}, PreviewContainerCase{".mov", true},
                      PreviewContainerCase{".mkv", true}, PreviewContainerCase{".flv", true},
                      PreviewContainerCase{".avi", false}, PreviewContainerCase{".wmv", false},
                      PreviewContainerCase{".webm", false}),
    [](const ::testing::TestParamInfo<PreviewContainerCase>& info) {
        // GoogleTest allows only letters, digits and underscores in a parameter's name, so the dot
        // is cut off: ".mp4" runs as "mp4".
        return info.param.extension.substr(1);
    });

// CANCEL and closing the window both stop the render's ffmpeg, leave no temporary files and keep
// the file that was at the output path.
TEST_F(PreviewWindowTest, CancelAndCloseStopTheRenderCleanly) {
    // Temporary files are sent to an empty folder of the test's own, so whatever a stopped render
    // leaves there shows up in the is_empty check. The variable is set before the first render so
    // that ffmpeg inherits it.
    const fs::path temp = folder_ / "tmp";
    fs::create_directories(temp);
    ScopedEnv tmpdir("TMPDIR", temp.string());
    // Both ways are tried in turn on the same main window, so the second round also shows that a
    // new preview opens and renders after the first was cancelled and closed.
    for (const bool close_window : {false, true}) {
        SCOPED_TRACE(close_window ? "closing the window" : "CANCEL");
        const fs::path output = folder_ / (close_window ? "closed.mp4" : "cancelled.mp4");
        write_file(output, "the user's video", 0644);
        PreviewWindow* preview = open_preview(long_talk(), output);
        ASSERT_TRUE(preview && preview->plan());
        {
            DialogAnswerer answers({DialogAnswerer::click(QMessageBox::Yes)});
            start_render_and_wait_for_progress(*preview);
            ASSERT_EQ(answers.seen().size(), 1u);
            EXPECT_EQ(answers.seen()[0].title, "Confirm");
        }
        if (close_window) {
            // The window is deleted during this branch, which leaves the plain pointer dangling.
            // QPointer turns null at that moment and gives the wait something to watch.
            QPointer<PreviewWindow> watched = preview;
            {
                // Closing loses the render: the window asks first, as the main window does
                // about its run. Cancel keeps both.
                DialogAnswerer answers({DialogAnswerer::click(QMessageBox::Cancel)});
                preview->close();
                ASSERT_EQ(answers.seen().size(), 1u);
                EXPECT_EQ(answers.seen()[0].title, "Quit");
                EXPECT_EQ(answers.seen()[0].text, "Processing in progress. Quit anyway?");
            }
            EXPECT_TRUE(preview->isVisible());
            EXPECT_TRUE(preview->rendering());
            {
                DialogAnswerer answers({DialogAnswerer::click(QMessageBox::Ok)});
                preview->close();
                ASSERT_EQ(answers.seen().size(), 1u);
            }
            // Closing hides the window at once, but its deletion is awaited below. The plain
            // pointer can still be read here and must not be used after that wait.
            EXPECT_FALSE(preview->isVisible());
            ASSERT_TRUE(process_events_until([&] { return watched.isNull(); }));
            EXPECT_TRUE(gui_->root);
            // The main window outlives its preview, and its own pointer to it is cleared, so the
            // menu entry can open a new one.
            EXPECT_EQ(gui_->preview, nullptr);
        } else {
            preview->cancel_btn->click();
            // The button is off as soon as the request is made, while the render itself ends
            // later, so the end has to be waited for separately.
            EXPECT_FALSE(preview->cancel_btn->isEnabled());
            ASSERT_TRUE(process_events_until([&] { return !preview->rendering(); }));
            ASSERT_TRUE(preview->last_render());
            EXPECT_TRUE(preview->last_render()->cancelled);
            EXPECT_EQ(preview->status_label->text(), "Render cancelled.");
            EXPECT_TRUE(preview->render_action->isEnabled());
            // No answerer is set up here: with the render over, closing is expected to go through
            // without a question.
            preview->close();
            ASSERT_TRUE(process_events_until([&] { return gui_->preview.isNull(); }));
        }
        // Counted after the window is gone, so an ffmpeg process that outlived its render is
        // noticed.
        EXPECT_EQ(child_processes_named("ffmpeg"), 0);
        EXPECT_TRUE(fs::is_empty(temp));
        EXPECT_EQ(read_file(output), "the user's video");
        // Staged output is written beside the target, so the output folder is searched as well as
        // the temporary one. The "tmp" folder itself is in this listing, and its name does not
        // hold the marker.
        for (const auto& entry : fs::directory_iterator(folder_.path()))
            EXPECT_EQ(entry.path().filename().string().find(".tarnwick-"), std::string::npos)
                << entry.path();
    }
}

TEST_F(PreviewWindowTest, ClosingDuringTheAnalysisStopsIt) {
    gui_->input_entry->setText(QString::fromStdString(long_talk().string()));
    // Opened directly and not through open_preview, which would wait for the analysis to end. The
    // 90 s sample gives the analysis enough to do that closing can interrupt it.
    gui_->show_preview();
    QPointer<PreviewWindow> preview = gui_->preview;
    ASSERT_TRUE(preview && preview->analysing());
    // Closing during an analysis loses no work of the user's, so unlike during a render no
    // question is expected and none is answered.
    preview->close();
    ASSERT_TRUE(process_events_until([&] { return preview.isNull(); }));
    EXPECT_EQ(child_processes_named("ffmpeg"), 0);
    EXPECT_EQ(child_processes_named("ffprobe"), 0);

    // The entry opens a fresh window afterwards.
    gui_->show_preview();
    ASSERT_TRUE(gui_->preview);
    EXPECT_TRUE(gui_->preview->analysing());
    ASSERT_TRUE(process_events_until([&] { return !gui_->preview->analysing(); }));
}

// A file dropped anywhere on the main window is taken exactly as "Browse" takes a chosen file.
TEST_F(PreviewWindowTest, DroppedFileIsTakenAsBrowseTakesIt) {
    // The name has two dots and the output name below shows that only the last part is dropped:
    // "my talk.final.mov" gives "my talk.final_no_silence.mp4". The content is no video, so
    // choosing a file must not depend on what is in it.
    const fs::path video = folder_ / "my talk.final.mov";
    write_file(video, "not really a video", 0644);
    const QString path = QString::fromStdString(video.string());

    // Browse runs first and its results are kept as the reference: console output, both entries,
    // status and log. Each drop is compared with these, so a change to Browse needs no second set
    // of expectations here.
    files_.open_answers.push_back(path);
    ::testing::internal::CaptureStdout();
    gui_->browse_input();
    const std::string browse_console = ::testing::internal::GetCapturedStdout();
    const QString browse_input = gui_->input_entry->text();
    const QString browse_output = gui_->output_entry->text();
    const QString browse_status = gui_->status_label->text();
    const Lines browse_log = panel_lines(*gui_);
    EXPECT_EQ(browse_output.toStdString(), (folder_ / "my talk.final_no_silence.mp4").string());

    // The event goes straight to each widget, so a child that handles drops by itself, as text
    // fields do, would show up here. For the log it is the viewport that is used, since that is
    // where a scroll area receives its drags.
    QWidget* targets[] = {gui_->input_entry, gui_->output_entry, gui_->status_label,
                          gui_->log_text->viewport(), gui_->root};
    for (QWidget* target : targets) {
        SCOPED_TRACE(target->metaObject()->className());
        // These values differ from what Browse leaves, so a drop that did nothing fails the
        // comparison. The log is emptied because it is compared as a whole.
        gui_->input_entry->setText("typed");
        gui_->output_entry->setText("elsewhere.mp4");
        gui_->status_var->set_utf8("Ready");
        gui_->log_text->clear();
        ::testing::internal::CaptureStdout();
        drop_on(target, {QUrl::fromLocalFile(path)});
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), browse_console);
        EXPECT_EQ(gui_->input_entry->text(), browse_input);
        EXPECT_EQ(gui_->output_entry->text(), browse_output);
        EXPECT_EQ(gui_->status_label->text(), browse_status);
        EXPECT_EQ(panel_lines(*gui_), browse_log);
    }

    // A folder or a web address is no input file: nothing changes.
    gui_->input_entry->setText("typed");
    gui_->log_text->clear();
    // A folder is a local address but not a file, and a web address is not local at all, so the
    // two are turned away for different reasons.
    drop_on(gui_->input_entry,
            {QUrl::fromLocalFile(QString::fromStdString(folder_.path().string()))});
    drop_on(gui_->status_label, {QUrl("https://example.com/talk.mp4")});
    EXPECT_EQ(gui_->input_entry->text(), "typed");
    EXPECT_TRUE(panel_lines(*gui_).empty());
}

TEST_F(PreviewWindowTest, DroppedFileOnThePreviewIsTheNewInput) {
    PreviewWindow* preview = open_preview(talk(), folder_ / "out.mp4");
    ASSERT_TRUE(preview && preview->plan());
    // Emptied so that the "Input:" line found below can only come from this drop.
    gui_->log_text->clear();

    const fs::path other = folder_ / "short talk.mp4";
    make_talk_video(other, 6);
    ::testing::internal::CaptureStdout();
    // The drop lands on the preview, but the main window's entries, status and log must change as
    // well, since the two windows share one input and output.
    drop_on(preview->timeline, {QUrl::fromLocalFile(QString::fromStdString(other.string()))});
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(gui_->input_entry->text().toStdString(), other.string());
    EXPECT_EQ(gui_->output_entry->text().toStdString(),
              (folder_ / "short talk_no_silence.mp4").string());
    EXPECT_EQ(gui_->status_label->text(), "Selected: short talk.mp4");
    EXPECT_TRUE(panel_has_line_starting(*gui_, "Input: " + other.string()));
    // Checked before events run: the new analysis has to be under way when the drop returns, or
    // the wait that follows would end at once on the old state.
    EXPECT_TRUE(preview->analysing());
    ASSERT_TRUE(process_events_until([&] { return !preview->analysing(); }));
    EXPECT_EQ(preview->input_path(), other.string()) << preview->status_label->text().toStdString();
    ASSERT_NE(preview->plan(), nullptr);
    EXPECT_NEAR(preview->timeline->duration(), 6.0, 0.1);
    // The timeline shows the new input as a fresh one does, nothing kept from the last one.
    TimelineView fresh;
    // The pictures are compared pixel by pixel, so the size must match. The second timeline is
    // never shown; grab draws it all the same.
    fresh.resize(preview->timeline->size());
    fresh.set_analysis(preview->analysis());
    fresh.set_plan(preview->plan(), preview->settings().threshold_db);
    fresh.set_marks(preview->timeline->margins(), preview->timeline->short_pauses(), {});
    // The playhead, like the margins and short pauses, is taken from the preview's timeline, so
    // differences in these are not tested. What does show is a leftover zoom, scroll position or
    // marks from the previous input.
    fresh.set_playhead(preview->timeline->playhead());
    preview->timeline->clearFocus();  // a focused timeline is framed
    EXPECT_EQ(preview->timeline->grab().toImage(), fresh.grab().toImage());
}

// "Export…" writes the timeline of the plan on show, with the settings in the boxes, and renders
// nothing.
TEST_F(PreviewWindowTest, ExportWritesThePlanShown) {
    // Where a render would write. It is checked at the end of the test, where this file must still
    // not exist.
    const fs::path rendered = folder_ / "out.mp4";
    PreviewWindow* preview = open_preview(talk(), rendered);
    ASSERT_TRUE(preview && preview->plan());
    EXPECT_TRUE(preview->export_action->isEnabled());
    EXPECT_TRUE(preview->toolbar->actions().contains(preview->export_action));
    preview->lead_spin->setValue(0.1);
    // A minimum of 1.5 s drops the two pauses of 1.2 s and keeps the one of 2 s from 9.5 to 11.5
    // s. One silence leaves two kept pieces, which is where the "2 clips" in the status below
    // comes from.
    preview->min_silence_spin->setValue(1.5);
    const CutPlan shown = *preview->plan();
    ASSERT_EQ(shown.silent_periods.size(), 1u);

    const fs::path json_path = folder_ / "cut plan.json";
    // The dialog suggests an .mlt name and the answer ends in .json, so the extension the user
    // gives has to win over the suggested format.
    files_.save_answers.push_back(utf8(json_path));
    preview->export_action->trigger();
    EXPECT_TRUE(preview->exporting());
    EXPECT_FALSE(preview->export_action->isEnabled());
    EXPECT_FALSE(preview->render_action->isEnabled());
    EXPECT_FALSE(preview->lead_spin->isEnabled());
    ASSERT_TRUE(process_events_until([&] { return !preview->exporting(); }));

    ASSERT_EQ(files_.save_requests.size(), 1u);
    const FileDialogRequest& request = files_.save_requests[0];
    EXPECT_EQ(request.name_filters, QStringList({"MLT XML (*.mlt)", "Final Cut Pro XML (*.fcpxml)",
                                                 "Final Cut Pro 7 XML (*.xml)",
                                                 "CMX3600 EDL (*.edl)", "JSON plan (*.json)"}));
    // The suggestion follows the input's folder and name, not the output entry, which names
    // "out.mp4" in another folder.
    EXPECT_EQ(request.selected_file, utf8(talk().parent_path() / "talk_no_silence.mlt"));
    EXPECT_EQ(request.default_suffix, "mlt");

    ASSERT_TRUE(preview->last_export());
    ASSERT_TRUE(preview->last_export()->success) << preview->last_export()->message;
    const nlohmann::json plan = nlohmann::json::parse(read_file(json_path));
    // The exact comparison works because the number in the file has to read back as the same
    // double that was typed into the box.
    EXPECT_EQ(plan["settings"]["lead"], 0.1);
    EXPECT_EQ(plan["settings"]["min_silence"], 1.5);
    EXPECT_EQ(plan["input"]["path"], platform::path_to_utf8(fs::absolute(talk())));
    ASSERT_EQ(plan["segments"].size(), shown.frames.segments.size());
    // Segments are compared as whole frame numbers, so a cut that is off by a single frame fails
    // and no tolerance is needed.
    for (std::size_t i = 0; i < shown.frames.segments.size(); ++i) {
        EXPECT_EQ(plan["segments"][i]["first_frame"], shown.frames.segments[i].first_frame) << i;
        EXPECT_EQ(plan["segments"][i]["end_frame"], shown.frames.segments[i].end_frame) << i;
    }
    const std::string status = preview->status_label->text().toStdString();
    EXPECT_EQ(status, "✓ Exported 2 clips (" + time_label(shown.frames.duration()) + ", " +
                          std::to_string(shown.frames.total_frames()) + " frames) to " +
                          platform::path_to_utf8(json_path));
    EXPECT_TRUE(panel_has_line_starting(*gui_, "✓ Exported 2 clips"));
    EXPECT_TRUE(preview->export_action->isEnabled());
    EXPECT_TRUE(preview->lead_spin->isEnabled());

    // The next export suggests the format chosen last; a name's extension picks the format.
    const fs::path mlt_path = folder_ / "cut.MLT";
    // The extension is in capitals to show that the format is picked without regard to case. The
    // dialog itself now suggests .json, the format of the first export, and is overruled again.
    export_as(*preview, utf8(mlt_path));
    ASSERT_EQ(files_.save_requests.size(), 2u);
    EXPECT_EQ(files_.save_requests[1].selected_file,
              utf8(talk().parent_path() / "talk_no_silence.json"));
    ASSERT_TRUE(preview->last_export() && preview->last_export()->success)
        << preview->status_label->text().toStdString();
    const std::string mlt = read_file(mlt_path);
    EXPECT_NE(mlt.find("<mlt"), std::string::npos);
    EXPECT_NE(mlt.find(platform::path_to_utf8(fs::absolute(talk()))), std::string::npos);

    EXPECT_FALSE(fs::exists(rendered));
    EXPECT_FALSE(preview->last_render());
}

// A cancelled dialog writes nothing; a failing export says why and leaves files as they were.
TEST_F(PreviewWindowTest, ExportFailuresKeepExistingFiles) {
    // Works on a copy because the last two cases replace and then delete the input, which must not
    // happen to the shared sample.
    const fs::path input = folder_ / "my talk.mp4";
    fs::copy_file(talk(), input);
    PreviewWindow* preview = open_preview(input, folder_ / "out.mp4");
    ASSERT_TRUE(preview && preview->plan());

    const QString status_before = preview->status_label->text();
    // A cancelled dialog must leave no trace: the status line is unchanged and no export result is
    // recorded.
    export_as(*preview, std::nullopt);
    EXPECT_EQ(preview->status_label->text(), status_before);
    EXPECT_FALSE(preview->last_export());

    fs::create_directories(folder_ / "a folder.mlt");
    struct Case {
        const char* what;
        fs::path output;
        std::string error;  // the status starts with it
        // Run just before the export to change the input. It is empty for cases that need no
        // change, and the loop tests for that before calling it.
        std::function<void()> before;
    };
    // The order matters: the last two cases change the input for good, first to a file with sound
    // only and then to none. The preview keeps its old analysis throughout, so the export has to
    // look at the file again to notice.
    const Case cases[] = {
        {"folder missing", folder_ / "missing" / "cut.json",
         "✗ Could not write " + platform::path_to_utf8(folder_ / "missing" / "cut.json"), nullptr},
        {"a folder", folder_ / "a folder.mlt",
         "✗ Output is a directory: " + platform::path_to_utf8(folder_ / "a folder.mlt"), nullptr},
        {"no timeline extension", folder_ / "cut.txt", "✗ A timeline's name ends in .mlt, ",
         nullptr},
        // The input was replaced by a file without video since it was analysed.
        {"input without video", folder_ / "kept.mlt",
         "✗ The input has no video stream; a mlt timeline needs one",
         [&] {
             // Made under its own name and then moved over the input, which keeps its .mp4 name
             // but now holds no video.
             make_media(folder_ / "sound.m4a",
                        "-f lavfi -i sine=frequency=300:duration=2 -c:a aac");
             fs::rename(folder_ / "sound.m4a", input);
         }},
        {"input gone", folder_ / "kept.json",
         "✗ ffprobe could not read the input: " + platform::path_to_utf8(input),
         [&] { fs::remove(input); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before)
            c.before();
        // Tells whether a file can be put at the output path beforehand. It is false for
        // "missing/cut.json", whose folder is not there, and for "a folder.mlt", which is a folder
        // itself; for "cut.txt" it is true, and that file must keep its content.
        const bool existing = !fs::is_directory(c.output) && fs::exists(c.output.parent_path());
        if (existing)
            write_file(c.output, "keep me", 0644);
        gui_->log_text->clear();
        export_as(*preview, utf8(c.output));
        const std::string status = preview->status_label->text().toStdString();
        EXPECT_EQ(status.rfind(c.error, 0), 0u) << status;
        EXPECT_TRUE(panel_has_line_starting(*gui_, c.error));
        if (existing)
            EXPECT_EQ(read_file(c.output), "keep me");
        else
            EXPECT_FALSE(fs::is_regular_file(c.output));
        EXPECT_TRUE(preview->export_action->isEnabled());
    }
    // An iterator over an empty folder equals the end iterator, so this says that nothing was
    // written into the folder.
    EXPECT_EQ(fs::directory_iterator(folder_ / "a folder.mlt"), fs::directory_iterator());
}

// A typed setting counts once it is complete: no plan per keystroke, and a number out of range is
// refused where it is typed, the last valid value kept.
TEST_F(PreviewWindowTest, TypedSettingsApplyWhenCompleteAndOutOfRangeIsRefused) {
    PreviewWindow* preview = open_preview(talk(), folder_ / "out.mp4");
    ASSERT_TRUE(preview && preview->plan());
    const CutPlan before = *preview->plan();
    const QString summary = preview->summary_label->text();
    SettingBox* box = preview->threshold_spin;
    // The box shows the automatic level; a refused number leaves it automatic.
    ASSERT_TRUE(preview->automatic_check->isChecked());
    const double shown = box->value();
    box->setFocus();
    box->selectAll();
    // On the way to "-99" the box holds "-9", a complete number within the range of -90 to -1. It
    // must not be applied either, so the plan and the summary are checked after each key.
    for (const char key : std::string("-99")) {
        QTest::keyClick(box, key);
        EXPECT_EQ(preview->plan()->frames.segments, before.frames.segments) << key;
        EXPECT_EQ(preview->summary_label->text(), summary) << key;
    }
    // Return completes the entry. As -99 lies below -90 it is refused, and the box goes back to
    // the value it showed before.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(box->value(), shown);
    EXPECT_TRUE(box->showing_refusal());
    EXPECT_EQ(preview->status_label->text(),
              QString("✗ Threshold: -99 dB is out of range (-90.0 dB to -1.0 dB); kept %1 dB.")
                  .arg(shown, 0, 'f', 1));
    EXPECT_EQ(preview->plan()->frames.segments, before.frames.segments);
    // The refused number must not count as a threshold that was typed in, which would have turned
    // the automatic level off.
    EXPECT_TRUE(preview->automatic_check->isChecked());
    EXPECT_TRUE(preview->render_action->isEnabled());

    // Selecting the text first makes the typing replace it; otherwise the digits would be added to
    // the old value.
    box->selectAll();
    QTest::keyClicks(box, "-35");
    // The number is complete but not yet confirmed, so the automatic level still holds. It gives
    // way only with Return on the next line.
    EXPECT_TRUE(preview->settings().automatic);
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_FALSE(preview->settings().automatic);
    EXPECT_EQ(preview->settings().threshold_db, -35.0);
    EXPECT_FALSE(box->showing_refusal());
}

// A cut that removes most of the input says so before Render.
TEST_F(PreviewWindowTest, WarnsWhenTheCutRemovesMostOfTheInput) {
    PreviewWindow* preview = open_preview(talk(), folder_ / "out.mp4");
    ASSERT_TRUE(preview && preview->plan());
    // The default cut keeps the larger part of the sample and must give no warning, or the one
    // tested below would mean little.
    EXPECT_TRUE(preview->warning().isEmpty()) << preview->warning().toStdString();
    // Most of the speech counts as silence, and nothing is kept around what is left.
    preview->lead_spin->setValue(0.0);
    preview->tail_spin->setValue(0.0);
    preview->min_silence_spin->setValue(0.05);
    preview->threshold_spin->setValue(-8.8);
    const double output = preview->plan()->frames.duration();
    // The sample lasts 20 s, so less than 10 s means that over half is removed. Some segments must
    // remain, since a cut that leaves nothing would be another case.
    ASSERT_LT(output, 10.0);
    ASSERT_FALSE(preview->plan()->frames.segments.empty());
    const std::string warning = preview->warning().toStdString();
    EXPECT_EQ(warning.rfind("Warning: this cut removes ", 0), 0u) << warning;
    EXPECT_NE(warning.find("; only " + time_label(output) + " remain."), std::string::npos)
        << warning;
    EXPECT_TRUE(preview->summary_label->text().endsWith(preview->warning()));
    // The warning informs and does not block, so the user can still render such a cut.
    EXPECT_TRUE(preview->render_action->isEnabled());
}

// Closing the main window during a render in the preview asks as closing during its own run does.
TEST_F(PreviewWindowTest, ClosingTheMainWindowDuringAPreviewRenderAsks) {
    // Nothing exists at this output path, so the render starts without an overwrite question and
    // needs no answerer.
    PreviewWindow* preview = open_preview(long_talk(), folder_ / "long.mp4");
    ASSERT_TRUE(preview && preview->plan());
    start_render_and_wait_for_progress(*preview);
    {
        DialogAnswerer answers({DialogAnswerer::click(QMessageBox::Cancel)});
        // The question is expected from the main window although the render belongs to the
        // preview. Cancel must leave both the window and the render going.
        gui_->on_closing();
        ASSERT_EQ(answers.seen().size(), 1u);
        EXPECT_EQ(answers.seen()[0].title, "Quit");
        EXPECT_EQ(answers.seen()[0].text, "Processing in progress. Quit anyway?");
    }
    EXPECT_TRUE(gui_->root);
    EXPECT_TRUE(preview->rendering());
    {
        DialogAnswerer answers({DialogAnswerer::click(QMessageBox::Ok)});
        gui_->on_closing();
    }
    // The preview goes down with the main window, so its pointer must not be used from here on.
    // The file checks after this show that the render was stopped and wrote nothing under the
    // final name.
    ASSERT_TRUE(process_events_until([&] { return gui_->root.isNull(); }));
    EXPECT_EQ(child_processes_named("ffmpeg"), 0);
    EXPECT_FALSE(fs::exists(folder_ / "long.mp4"));
}

TEST_F(PreviewWindowTest, MissingInputIsNamedAsMissing) {
    PreviewWindow* preview = open_preview(talk(), folder_ / "out.mp4");
    ASSERT_TRUE(preview);
    const fs::path gone = folder_ / "gone.mp4";
    // Loads directly, past the entries and dialogs, since those could not offer a file that is not
    // there. The analysis has to end by itself with an error for the wait to finish.
    preview->load(QString::fromStdString(gone.string()));
    ASSERT_TRUE(process_events_until([&] { return !preview->analysing(); }));
    EXPECT_EQ(preview->status_label->text().toStdString(),
              "✗ The input file does not exist: " + gone.string());
}

// The window's shortcuts work wherever the focus is; the timeline takes the focus when clicked
// and then scrolls with Shift and the arrows.
TEST_F(PreviewWindowTest, ShortcutsWorkAllOverTheWindow) {
    PreviewWindow* preview = open_preview(talk(), folder_ / "out.mp4");
    ASSERT_TRUE(preview && preview->plan());
    // Qt matches shortcuts against the active window, so the keys would go unnoticed until the
    // window has become active.
    preview->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(preview));
    TimelineView& timeline = *preview->timeline;

    preview->output_entry->setFocus();
    // Only the request for a file name is counted. No answer was queued, as the test asks whether
    // the shortcut opens the dialog and not what is exported.
    QTest::keyClick(preview->output_entry, Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(process_events_until([&] { return !preview->exporting(); }));
    EXPECT_EQ(files_.save_requests.size(), 1u) << "Ctrl+E in a text field";

    preview->threshold_spin->setFocus();
    // Each step changes the view by a factor of two, so the 20 s in view become 10 s and then 20 s
    // again. Zooming in and out by one step has to lead back to the start.
    const double whole = timeline.view_span();
    QTest::keyClick(preview->threshold_spin, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_NEAR(timeline.view_span(), whole / 2, 1e-9) << "Ctrl+= in a spin box";
    QTest::keyClick(preview->threshold_spin, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_NEAR(timeline.view_span(), whole, 1e-9);

    QTest::mouseClick(&timeline, Qt::LeftButton, {},
                      QPoint(timeline.width() / 2, timeline.plot_area().top() + 4));
    EXPECT_TRUE(timeline.hasFocus());
    // With the whole input in view there is nothing to scroll, so the view is narrowed first.
    // About 5 s stay in view, which makes the Shift+Right step of a tenth 0.5 s.
    timeline.zoom_by(4.0, 0);
    const double start = timeline.view_start();
    QTest::keyClick(&timeline, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_NEAR(timeline.view_start(), start + timeline.view_span() / 10, 1e-9);
    QTest::keyClick(&timeline, Qt::Key_PageDown);
    EXPECT_GT(timeline.view_start(), start + timeline.view_span() / 2);
}

// A typed input takes the output name Browse would give, unless the output was chosen by hand.
TEST_F(PreviewWindowTest, OutputFollowsATypedInput) {
    PreviewWindow* preview = open_preview(talk(), folder_ / "out.mp4");
    ASSERT_TRUE(preview);
    const fs::path other = folder_ / "short talk.mp4";
    make_talk_video(other, 6);
    // Setting the text alone does not confirm it; Return does, and that is when the output name
    // follows and the analysis starts. The "out.mp4" from before was filled in by the program, so
    // it does not count as chosen by hand.
    preview->input_entry->setText(utf8(other));
    QTest::keyClick(preview->input_entry, Qt::Key_Return);
    EXPECT_EQ(preview->output_entry->text(), utf8(folder_ / "short talk_no_silence.mp4"));
    EXPECT_EQ(gui_->output_entry->text(), preview->output_entry->text());
    ASSERT_TRUE(process_events_until([&] { return !preview->analysing(); }));
    EXPECT_EQ(preview->input_path(), other.string());

    // An output typed by hand stays when the next input is typed.
    preview->output_entry->clear();
    // Typed key by key and not set with setText, because Qt reports an edit by the user only for
    // real input, and this output has to count as the user's own.
    QTest::keyClicks(preview->output_entry, utf8(folder_ / "mine.mp4"));
    preview->input_entry->setText(utf8(talk()));
    QTest::keyClick(preview->input_entry, Qt::Key_Return);
    EXPECT_EQ(preview->output_entry->text(), utf8(folder_ / "mine.mp4"));
    ASSERT_TRUE(process_events_until([&] { return !preview->analysing(); }));
}

// The result line writes every length alike; a missing output folder is named as such; "Open
// Video…" opens its dialog over the preview.
TEST_F(PreviewWindowTest, MessagesNameWhatTheUserGave) {
    const fs::path missing = folder_ / "no such folder";
    PreviewWindow* preview = open_preview(talk(), missing / "out.mp4");
    ASSERT_TRUE(preview && preview->plan());
    {
        DialogAnswerer answers({DialogAnswerer::click(QMessageBox::Ok)});
        // The message has to name the folder and the file as the user gave them. The staging name,
        // which holds ".tarnwick-", means nothing to the user and must not appear.
        preview->render();
        ASSERT_EQ(answers.seen().size(), 1u);
        const std::string text = answers.seen()[0].text.toStdString();
        EXPECT_NE(text.find(missing.string()), std::string::npos) << text;
        EXPECT_NE(text.find((missing / "out.mp4").string()), std::string::npos) << text;
        EXPECT_EQ(text.find(".tarnwick-"), std::string::npos) << text;
    }
    EXPECT_FALSE(preview->rendering());

    // Corrected through the main window's entry, which the preview shares. The render that follows
    // also shows that the refused one left the preview usable.
    gui_->output_entry->setText(utf8(folder_ / "out.mp4"));
    preview->render();
    ASSERT_TRUE(process_events_until([&] { return !preview->rendering(); }));
    const std::string result = preview->status_label->text().toStdString();
    EXPECT_EQ(result.rfind("✓ Rendered " + std::to_string(preview->plan()->frames.segments.size()) +
                               " segments: video ",
                           0),
              0u)
        << result;
    EXPECT_NE(result.find("planned " + time_label(preview->plan()->frames.duration())),
              std::string::npos)
        << result;

    files_.open_answers.push_back(std::nullopt);
    preview->open_action->trigger();
    ASSERT_EQ(files_.open_parents.size(), 1u);
    // The parent decides which window the dialog lies over, so it has to be the preview and not
    // the main window.
    EXPECT_EQ(files_.open_parents[0], preview);
}

// The preview says plainly that its settings and hand edits serve its own Render and Export…
// only, not the main window's run.
TEST_F(PreviewWindowTest, SaysItsSettingsServeOnlyItsOwnRender) {
    PreviewWindow* preview = open_preview(talk(), folder_ / "out.mp4");
    ASSERT_TRUE(preview && preview->plan());
    ASSERT_TRUE(preview->settings_note->isVisible());
    const QString note = preview->settings_note->text();
    // Only the key phrases are looked for, so the rest of the note can be reworded. indexOf
    // returns -1 when a phrase is not found.
    EXPECT_NE(note.indexOf("Render and Export… in this window only"), -1) << note.toStdString();
    EXPECT_NE(note.indexOf("REMOVE SILENCE"), -1) << note.toStdString();
}

}  // namespace
}  // namespace tarnwick::test
