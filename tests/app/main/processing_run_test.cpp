#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/gui_fixture.h"
#include "app/main/main_window.h"
#include "app/startup/startup_fixture.h"
#include "app/text_variable.h"
#include "engine/video_processor.h"
#include "platform/os_facts.h"
#include "support/test_support.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
const std::string rule(50, '=');

platform::OsFacts facts_for(const std::string& os_name) {
    platform::OsFacts facts = platform::host_os_facts();
    facts.os_name = os_name;
    return facts;
}

class ProcessingRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui_ = make_main_window();
        gui_->set_file_dialogs(files_.dialogs());
    }

    void expect_idle(const std::string& status) {
        MainWindow* root = gui_->root;
        EXPECT_FALSE(gui_->processing);
        EXPECT_EQ(gui_->processor, nullptr);
        EXPECT_FALSE(gui_->progress->isVisibleTo(root));
        EXPECT_TRUE(gui_->process_btn->isVisibleTo(root));
        EXPECT_FALSE(gui_->cancel_btn->isVisibleTo(root));
        EXPECT_FALSE(gui_->cancel_btn->isEnabled());
        EXPECT_EQ(gui_->status_label->text().toStdString(), status);
    }

    void expect_processing(const std::string& status, bool cancel_enabled) {
        MainWindow* root = gui_->root;
        EXPECT_TRUE(gui_->processing);
        EXPECT_NE(gui_->processor, nullptr);
        EXPECT_TRUE(gui_->progress->isVisibleTo(root));
        EXPECT_EQ(gui_->progress->maximum(), 0);  // busy animation
        EXPECT_FALSE(gui_->process_btn->isVisibleTo(root));
        EXPECT_TRUE(gui_->cancel_btn->isVisibleTo(root));
        EXPECT_EQ(gui_->cancel_btn->isEnabled(), cancel_enabled);
        EXPECT_EQ(gui_->status_label->text().toStdString(), status);
    }

    void set_paths(const std::string& input, const std::string& output) {
        gui_->input_entry->setText(QString::fromStdString(input));
        gui_->output_entry->setText(QString::fromStdString(output));
    }

    bool wait_for_running_command() {
        return process_events_until([&] { return panel_has_line_starting(*gui_, "Running: "); });
    }

    TempFolder folder_{"tarnwick_gui_"};
    ScriptedFileDialogs files_;
    std::unique_ptr<SimpleGUI> gui_;
};

TEST_F(ProcessingRunTest, BrowseInputOnWindowsShowsBackslashesAndTheDefaultOutput) {
    platform::ScopedOsFacts windows(facts_for("Windows"));
    files_.save_answers.push_back(QString("C:/Elsewhere/old.mp4"));
    gui_->browse_output();
    files_.open_answers.push_back(QString("C:/Videos/a.b.mkv"));
    ::testing::internal::CaptureStdout();
    gui_->browse_input();
    const std::string out = ::testing::internal::GetCapturedStdout();

    ASSERT_EQ(files_.open_requests.size(), 1u);
    EXPECT_EQ(files_.open_requests[0].title, "Select Video File");
    EXPECT_EQ(
        files_.open_requests[0].name_filters,
        (QStringList{"Video files (*.mp4 *.avi *.mov *.mkv *.flv *.wmv)", "All files (*.*)"}));
    EXPECT_EQ(gui_->input_entry->text(), "C:\\Videos\\a.b.mkv");
    EXPECT_EQ(gui_->output_entry->text(), "C:\\Videos\\a.b_no_silence.mp4");
    EXPECT_EQ(gui_->status_label->text(), "Selected: a.b.mkv");
    EXPECT_EQ(panel_lines(*gui_),
              (Lines{"Output will be saved to: C:/Elsewhere/old.mp4", "Input: C:/Videos/a.b.mkv"}));
    EXPECT_EQ(out,
              "DEBUG: input_var set to: C:\\Videos\\a.b.mkv\n"
              "DEBUG: output_var set to: C:\\Videos\\a.b_no_silence.mp4\n");
}

TEST_F(ProcessingRunTest, BrowseOutputOnWindowsShowsForwardSlashes) {
    platform::ScopedOsFacts windows(facts_for("Windows"));
    files_.save_answers.push_back(QString("C:\\Out\\short.mp4"));
    gui_->browse_output();
    ASSERT_EQ(files_.save_requests.size(), 1u);
    EXPECT_EQ(files_.save_requests[0].title, "Save Output Video");
    EXPECT_EQ(files_.save_requests[0].name_filters,
              (QStringList{"MP4 files (*.mp4)", "All files (*.*)"}));
    EXPECT_EQ(files_.save_requests[0].default_suffix, "mp4");
    EXPECT_EQ(gui_->output_entry->text(), "C:/Out/short.mp4");
    EXPECT_EQ(gui_->status_label->text(), "Output: short.mp4");
    EXPECT_EQ(panel_lines(*gui_), (Lines{"Output will be saved to: C:\\Out\\short.mp4"}));
}

// Elsewhere a backslash is part of a name, so the chosen paths stay as they are.
TEST_F(ProcessingRunTest, BrowseOnLinuxKeepsTheNativePaths) {
    platform::ScopedOsFacts linux_facts(facts_for("Linux"));
    files_.open_answers.push_back(QString("/home/u/my talk.mov"));
    files_.save_answers.push_back(QString("/home/u/out\\put.mp4"));
    ::testing::internal::CaptureStdout();
    gui_->browse_input();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(gui_->input_entry->text(), "/home/u/my talk.mov");
    EXPECT_EQ(gui_->output_entry->text(), "/home/u/my talk_no_silence.mp4");
    gui_->browse_output();
    EXPECT_EQ(gui_->output_entry->text(), "/home/u/out\\put.mp4");
    EXPECT_EQ(gui_->status_label->text(), "Output: out\\put.mp4");
}

TEST_F(ProcessingRunTest, CancellingEitherFileDialogChangesNothing) {
    set_paths("in.mp4", "out.mp4");
    gui_->log("kept");
    files_.open_answers.push_back(std::nullopt);
    files_.save_answers.push_back(std::nullopt);
    ::testing::internal::CaptureStdout();
    gui_->browse_input();
    gui_->browse_output();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(gui_->input_entry->text(), "in.mp4");
    EXPECT_EQ(gui_->output_entry->text(), "out.mp4");
    EXPECT_EQ(gui_->status_label->text(), "Ready");
    EXPECT_EQ(panel_lines(*gui_), (Lines{"kept"}));
}

struct ValidationCase {
    const char* name;
    std::string input;  // "{dir}" stands for the test folder
    std::string output;
    const char* title;
    std::string text;
    QMessageBox::Icon icon;
};

// Each failed check shows its one dialog and leaves the window, its fields and its log alone.
TEST_F(ProcessingRunTest, ChecksRunInOrderAndOnlyTheFirstFailureIsShown) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    const std::string dir = folder_.path().string();
    make_talk_video(folder_ / "in.mp4", 2);
    write_file(folder_ / "taken.mp4", "x", 0644);
    fs::create_symlink(folder_ / "in.mp4", folder_ / "link.mp4");
    fs::create_hard_link(folder_ / "in.mp4", folder_ / "hard.mp4");
    const std::string input_bytes = read_file(folder_ / "in.mp4");
    const std::vector<ValidationCase> cases = {
        {"both empty", "", "", "Warning", "Please select an input video", QMessageBox::Warning},
        {"input empty", "", dir + "/o.mp4", "Warning", "Please select an input video",
         QMessageBox::Warning},
        {"output empty", dir + "/missing.mp4", "", "Warning", "Please select an output file",
         QMessageBox::Warning},
        {"missing input", dir + "/missing.mp4", dir + "/o.mp4", "Error",
         "File not found:\n" + dir + "/missing.mp4", QMessageBox::Critical},
        {"blanks only", "  ", dir + "/o.mp4", "Error", "File not found:\n  ",
         QMessageBox::Critical},
        {"output exists, No", dir + "/in.mp4", dir + "/taken.mp4", "Confirm",
         "File exists:\n" + dir + "/taken.mp4\n\nOverwrite?", QMessageBox::Question},
        {"folder as input passes", dir, dir + "/taken.mp4", "Confirm",
         "File exists:\n" + dir + "/taken.mp4\n\nOverwrite?", QMessageBox::Question},
        // The output that is the input is refused before the overwrite question.
        {"output is the input", dir + "/in.mp4", dir + "/in.mp4", "Error",
         "Output must not be the input file:\n" + dir + "/in.mp4", QMessageBox::Critical},
        {"output names the input another way", dir + "/in.mp4",
         dir + "/../" + folder_.path().filename().string() + "/in.mp4", "Error",
         "Output must not be the input file:\n" + dir + "/../" +
             folder_.path().filename().string() + "/in.mp4",
         QMessageBox::Critical},
        {"output is a link to the input", dir + "/in.mp4", dir + "/link.mp4", "Error",
         "Output must not be the input file:\n" + dir + "/link.mp4", QMessageBox::Critical},
        {"output is a hard link of the input", dir + "/in.mp4", dir + "/hard.mp4", "Error",
         "Output must not be the input file:\n" + dir + "/hard.mp4", QMessageBox::Critical},
    };
    for (const ValidationCase& c : cases) {
        SCOPED_TRACE(c.name);
        gui_->log_text->setPlainText("earlier line\n");
        set_paths(c.input, c.output);
        DialogAnswerer answers({DialogAnswerer::click(QMessageBox::No)});
        gui_->process_btn->click();
        ASSERT_EQ(answers.seen().size(), 1u);
        EXPECT_EQ(answers.seen()[0].title.toStdString(), c.title);
        EXPECT_EQ(answers.seen()[0].text.toStdString(), c.text);
        EXPECT_EQ(answers.seen()[0].icon, c.icon);
        expect_idle("Ready");
        EXPECT_EQ(panel_lines(*gui_), (Lines{"earlier line"}));
        EXPECT_EQ(gui_->input_entry->text().toStdString(), c.input);
        EXPECT_EQ(gui_->output_entry->text().toStdString(), c.output);
    }
    EXPECT_EQ(read_file(folder_ / "in.mp4"), input_bytes);
}

// With no ffmpeg anywhere (the Windows candidate paths do not exist here and the search path is
// empty) the run stops at the tool check.
TEST_F(ProcessingRunTest, NoWorkingFfmpegStopsWithFfmpegRequired) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    make_talk_video(folder_ / "in.mp4", 1);
    platform::OsFacts facts = facts_with_home(folder_.path());
    facts.os_name = "Windows";
    platform::ScopedOsFacts windows(facts);
    fs::create_directories(folder_ / "empty");
    ScopedEnv path("PATH", (folder_ / "empty").string());
    set_paths((folder_ / "in.mp4").string(), (folder_ / "o.mp4").string());
    DialogAnswerer answers({DialogAnswerer::click(QMessageBox::Ok)});
    gui_->process_btn->click();
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].title, "FFmpeg Required");
    EXPECT_EQ(answers.seen()[0].text,
              "FFmpeg is not installed.\n\nPlease install FFmpeg first or use the automatic "
              "download option.");
    expect_idle("Ready");
    EXPECT_TRUE(panel_lines(*gui_).empty());
}

// An ffmpeg that works for the check but no longer when the engine is built: no worker starts,
// the window is idle again at once and the error names the engine's failure.
TEST_F(ProcessingRunTest, EngineThatCannotBeBuiltEndsTheRunAtOnce) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    make_talk_video(folder_ / "in.mp4", 1);
    platform::OsFacts facts = facts_with_home(folder_.path());
    facts.os_name = "Windows";
    platform::ScopedOsFacts windows(facts);
    write_file(folder_ / "bin" / "ffmpeg",
               "#!/bin/sh\n"
               "[ -e \"$0.used\" ] && exit 1\n"
               ": > \"$0.used\"\n"
               "echo 'ffmpeg version 9.9-once'\n");
    ScopedEnv path("PATH", (folder_ / "bin").string());
    set_paths((folder_ / "in.mp4").string(), (folder_ / "o.mp4").string());

    DialogAnswerer answers({DialogAnswerer::click(QMessageBox::Ok)});
    gui_->process_btn->click();
    expect_idle("Ready");
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].title, "Error");
    EXPECT_EQ(answers.seen()[0].text,
              "Failed to initialize: FFmpeg not found. Please install FFmpeg or use the download "
              "option in the main window.");
    EXPECT_EQ(panel_lines(*gui_),
              (Lines{"Starting silence removal...", rule, rule, "✗ Processing failed"}));
}

// A whole run on a short clip: overwrite question, processing state, log, success dialog.
TEST_F(ProcessingRunTest, RunEndsWithTheSuccessDialogAndIdleAgain) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    make_talk_video(folder_ / "in.mp4", 4);
    write_file(folder_ / "out.mp4", "old", 0644);
    set_paths((folder_ / "in.mp4").string(), (folder_ / "out.mp4").string());
    gui_->log("from before");

    DialogAnswerer answers(
        {DialogAnswerer::click(QMessageBox::Yes), DialogAnswerer::click(QMessageBox::Ok)});
    gui_->process_btn->click();
    expect_processing("Processing...", true);
    const Lines first = panel_lines(*gui_);
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first[0], "Starting silence removal...");
    EXPECT_EQ(first[1], rule);

    // While a run is under way a second start does nothing.
    gui_->process_video();
    EXPECT_EQ(answers.seen().size(), 1u);

    ASSERT_TRUE(process_events_until([&] { return answers.seen().size() == 2; }));
    process_events_until([&] { return !gui_->processing; });
    expect_idle("Ready");
    EXPECT_EQ(answers.seen()[0].title, "Confirm");
    EXPECT_EQ(answers.seen()[1].title, "Success");
    EXPECT_EQ(answers.seen()[1].icon, QMessageBox::Information);
    EXPECT_FALSE(answers.seen()[1].text.isEmpty());

    const Lines lines = panel_lines(*gui_);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[lines.size() - 2], rule);
    EXPECT_EQ(lines.back(), "✓ Processing completed successfully!");
    EXPECT_GT(probe_duration(folder_ / "out.mp4"), 1.0);
    EXPECT_LT(probe_duration(folder_ / "out.mp4"), 3.5);

    // A second run starts with an empty panel; it is cancelled straight away.
    fs::remove(folder_ / "out.mp4");
    gui_->process_btn->click();
    EXPECT_EQ(panel_lines(*gui_).front(), "Starting silence removal...");
    expect_processing("Processing...", true);
    gui_->cancel_btn->click();
    ASSERT_TRUE(process_events_until([&] { return !gui_->processing; }));
    expect_idle("Cancelled");
    EXPECT_EQ(answers.seen().size(), 2u);
}

// A clip that cannot be made fails the run in the window too: the error dialog names the stretch
// the output would lack and what ffmpeg said, and the file at OUTPUT stays as it was. An ffmpeg
// wrapper on the search path breaks the second clip for real.
TEST_F(ProcessingRunTest, AClipThatFailsEndsTheRunAsAFailure) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    make_talk_video(folder_ / "in.mp4", 4);
    write_file(folder_ / "out.mp4", "old", 0644);
    const fs::path tools = folder_ / "tools";
    write_ffmpeg_wrapper(tools, "segment_001.mp4", missing_encoder_commands);
    ScopedEnv path("PATH", utf8(tools) + ":" + std::getenv("PATH"));
    set_paths((folder_ / "in.mp4").string(), (folder_ / "out.mp4").string());

    DialogAnswerer answers(
        {DialogAnswerer::click(QMessageBox::Yes), DialogAnswerer::click(QMessageBox::Ok)});
    gui_->process_btn->click();
    ASSERT_TRUE(process_events_until([&] { return answers.seen().size() == 2; }));
    process_events_until([&] { return !gui_->processing; });

    expect_idle("Ready");
    const SeenDialog& error = answers.seen()[1];
    EXPECT_EQ(error.title, "Error");
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    const std::string text = error.text.toStdString();
    EXPECT_EQ(text.rfind("Segment 2 (", 0), 0u) << text;
    EXPECT_NE(text.find("Unknown encoder 'tarnwick_missing_encoder'"), std::string::npos) << text;
    const Lines lines = panel_lines(*gui_);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  ✗ Segment 2 extraction failed"),
              lines.end());
    EXPECT_EQ(lines.back(), "✗ Processing failed");
    EXPECT_EQ(read_file(folder_ / "out.mp4"), "old");
}

TEST_F(ProcessingRunTest, CancelEndsTheRunQuietlyAsCancelled) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    make_talk_video(folder_ / "in.mp4", 20);
    set_paths((folder_ / "in.mp4").string(), (folder_ / "out.mp4").string());
    DialogAnswerer answers({});
    gui_->process_btn->click();
    ASSERT_TRUE(wait_for_running_command());

    gui_->cancel_btn->click();
    expect_processing("Cancelling...", false);
    EXPECT_TRUE(panel_has_line_starting(*gui_, "User requested cancellation..."));

    ASSERT_TRUE(process_events_until([&] { return !gui_->processing; }));
    expect_idle("Cancelled");
    EXPECT_EQ(panel_lines(*gui_).back(), "✓ Processing cancelled by user");
    EXPECT_TRUE(answers.seen().empty());
    EXPECT_EQ(child_processes_named("ffmpeg"), 0);
}

struct OutcomeCase {
    ProcessingResult result;
    const char* status;
    Lines last_lines;
    const char* dialog_title;  // nullptr: no dialog
};

// The outcome's kind decides what is shown, never a word in its message: a message names the
// output, and an output may be called "meeting_cancelled.mp4".
TEST_F(ProcessingRunTest, OutcomeIsShownByItsKind) {
    const std::vector<OutcomeCase> cases = {
        {{false, "Cancelled by user", true},
         "Cancelled",
         {"✓ Processing cancelled by user"},
         nullptr},
        {{true, "Output: /v/meeting_cancelled.mp4", false},
         "Ready",
         {rule, "✓ Processing completed successfully!"},
         "Success"},
        {{false, "Error: cannot write /v/cancelled/out.mp4", false},
         "Ready",
         {rule, "✗ Processing failed"},
         "Error"},
        {{true, "Done in 1.0s", false},
         "Ready",
         {rule, "✓ Processing completed successfully!"},
         "Success"},
        {{false, "Error: disk full", false}, "Ready", {rule, "✗ Processing failed"}, "Error"},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.result.message);
        gui_->log_text->clear();
        DialogAnswerer answers({DialogAnswerer::click(QMessageBox::Ok)});
        gui_->processing_done(c.result);
        expect_idle(c.status);
        EXPECT_EQ(panel_lines(*gui_), c.last_lines);
        if (c.dialog_title == nullptr) {
            EXPECT_TRUE(answers.seen().empty());
        } else {
            ASSERT_EQ(answers.seen().size(), 1u);
            EXPECT_EQ(answers.seen()[0].title, c.dialog_title);
            EXPECT_EQ(answers.seen()[0].text, QString::fromStdString(c.result.message));
        }
    }
}

TEST_F(ProcessingRunTest, CancelWhileIdleDoesNothing) {
    gui_->cancel_processing();
    expect_idle("Ready");
    EXPECT_TRUE(panel_lines(*gui_).empty());
}

// Closing during a run: Cancel lets the run go on to its end; OK cancels the engine, the window
// goes 100 ms later, and no ffmpeg child is left once the application object is gone.
TEST_F(ProcessingRunTest, ClosingDuringARunAndAnsweringCancelLetsItFinish) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    make_talk_video(folder_ / "in.mp4", 4);
    set_paths((folder_ / "in.mp4").string(), (folder_ / "out.mp4").string());
    DialogAnswerer answers(
        {DialogAnswerer::click(QMessageBox::Cancel), DialogAnswerer::click(QMessageBox::Ok)});
    QPointer<MainWindow> root = gui_->root;
    QTimer::singleShot(0, root, [&] {
        gui_->process_btn->click();
        ASSERT_TRUE(wait_for_running_command());
        root->close();
        EXPECT_TRUE(gui_->processing);
        process_events_until([&] { return answers.seen().size() == 2; });
        root->close();  // idle again: goes at once
    });
    gui_->run();
    EXPECT_TRUE(root.isNull());
    ASSERT_EQ(answers.seen().size(), 2u);
    EXPECT_EQ(answers.seen()[0].title, "Quit");
    EXPECT_EQ(answers.seen()[0].text, "Processing in progress. Quit anyway?");
    EXPECT_EQ(answers.seen()[1].title, "Success");
}

TEST_F(ProcessingRunTest, ClosingDuringARunAndAnsweringOkEndsPromptlyWithoutChildren) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    make_talk_video(folder_ / "in.mp4", 20);
    fs::create_directories(folder_ / "tmp");
    ScopedEnv tmpdir("TMPDIR", (folder_ / "tmp").string());
    write_file(folder_ / "out.mp4", "the user's earlier video", 0644);
    set_paths((folder_ / "in.mp4").string(), (folder_ / "out.mp4").string());
    DialogAnswerer answers(
        {DialogAnswerer::click(QMessageBox::Yes), DialogAnswerer::click(QMessageBox::Ok)});
    QPointer<MainWindow> root = gui_->root;
    bool cancel_line = false;
    std::chrono::steady_clock::time_point closed;
    QTimer::singleShot(0, root, [&] {
        gui_->process_btn->click();
        ASSERT_TRUE(wait_for_running_command());
        root->close();
        closed = std::chrono::steady_clock::now();
        EXPECT_TRUE(root);  // destroyed only 100 ms later
        EXPECT_TRUE(gui_->processor->is_cancel_requested());
        QTimer::singleShot(30, root, [&] {
            cancel_line =
                panel_has_line_starting(*gui_, "Cancelling process due to window close...");
        });
    });
    gui_->run();
    const auto window_gone = std::chrono::steady_clock::now();
    EXPECT_TRUE(root.isNull());
    EXPECT_TRUE(cancel_line);
    EXPECT_GE(window_gone - closed, std::chrono::milliseconds(90));
    ASSERT_EQ(answers.seen().size(), 2u);
    EXPECT_EQ(answers.seen()[1].title, "Quit");

    gui_.reset();
    // Its tools were stopped, not waited for: the whole run would take longer than this.
    EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(20));
    EXPECT_EQ(child_processes_named("ffmpeg"), 0);
    EXPECT_EQ(child_processes_named("ffprobe"), 0);
    // The run removed its files before the program would end; the user's file is as it was.
    EXPECT_EQ(read_file(folder_ / "out.mp4"), "the user's earlier video");
    for (const auto& entry : fs::directory_iterator(folder_ / "tmp"))
        EXPECT_NE(entry.path().filename().string().rfind("silence_remover_", 0), 0u);
    for (const auto& entry : fs::directory_iterator(folder_.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tarnwick-"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::test
