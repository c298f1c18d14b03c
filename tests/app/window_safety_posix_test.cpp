// The window never destroys what the user has and ends every run cleanly: CANCEL stops every
// tool that starts after it, a signal ends the program the way "Quit" does, no outcome is shown
// on a window on its way out, and the file dialogs write no settings.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/gui_fixture.h"
#include "app/main/main_window.h"
#include "app/startup/startup_fixture.h"
#include "app/stop_signals.h"
#include "engine/video_processor.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kEarlierVideo = "the user's earlier video";

class WindowSafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        real_ffmpeg();  // resolved before a test changes the search path
        real_ffprobe();
        fs::create_directories(tmp_);
        gui_ = make_main_window();
    }

    void set_paths(const fs::path& input, const fs::path& output) {
        gui_->input_entry->setText(QString::fromStdString(input.string()));
        gui_->output_entry->setText(QString::fromStdString(output.string()));
    }

    bool wait_for_line(const std::string& prefix) {
        return process_events_until([&] { return panel_has_line_starting(*gui_, prefix); });
    }

    TempFolder folder_{"tarnwick_gui_safety_"};
    fs::path tmp_ = folder_ / "tmp";
    ScopedEnv tmpdir_{"TMPDIR", tmp_.string()};
    std::unique_ptr<SimpleGUI> gui_;
};

// An outcome that arrives in the 100 ms between "Quit" and the window's end is not shown: a
// dialog then would sit on a window that is destroyed under it.
TEST_F(WindowSafetyTest, OutcomeArrivingAfterQuitIsNotShown) {
    make_talk_video(folder_ / "in.mp4", 20);
    set_paths(folder_ / "in.mp4", folder_ / "out.mp4");
    DialogAnswerer answers({DialogAnswerer::click(QMessageBox::Ok)});
    QPointer<MainWindow> root = gui_->root;
    QTimer::singleShot(0, root, [&] {
        gui_->process_btn->click();
        ASSERT_TRUE(wait_for_line("Running: "));
        root->close();
        // The worker's outcome lands now, before the window goes.
        gui_->processing_done({true, "Success!"});
    });
    gui_->run();
    EXPECT_TRUE(root.isNull());
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0].title, "Quit");
    EXPECT_TRUE(gui_->finish_outstanding_runs(2s));
}

// CANCEL while the input is probed: the probe's fallback decode, which starts after the probe
// has been stopped, is stopped too instead of running to its end.
TEST_F(WindowSafetyTest, CancelDuringTheInputProbeAlsoStopsTheFallbackDecode) {
    const fs::path bin = folder_ / "bin";
    // Tools that answer the version probe and otherwise hang until they are stopped.
    const std::string hanging =
        "#!/bin/sh\n"
        "if [ \"$1\" = -version ]; then echo \"$(basename \"$0\") version 9.9-test\"; exit 0; fi\n"
        "exec sleep 600\n";
    write_file(bin / "ffmpeg", hanging);
    write_file(bin / "ffprobe", hanging);
    write_file(folder_ / "in.mp4", "never read", 0644);
    ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    set_paths(folder_ / "in.mp4", folder_ / "out.mp4");
    DialogAnswerer answers({});

    gui_->process_btn->click();
    ASSERT_TRUE(wait_for_line("Running: "));  // the input probe
    ASSERT_TRUE(process_events_until([&] { return gui_->processor->has_current_process(); }));
    gui_->cancel_btn->click();

    ASSERT_TRUE(process_events_until([&] { return !gui_->processing; }, 60s))
        << "a tool that started after CANCEL ran on";
    EXPECT_EQ(gui_->status_label->text(), "Cancelled");
    EXPECT_TRUE(panel_has_line_starting(*gui_, "Using ffmpeg fallback for video info..."));
    EXPECT_EQ(child_processes_named("sleep") + child_processes_named("ffmpeg") +
                  child_processes_named("ffprobe"),
              0);
    EXPECT_TRUE(answers.seen().empty());
    EXPECT_FALSE(fs::exists(folder_ / "out.mp4"));
}

struct StopCase {
    const char* name;
    std::vector<int> raised;  // raised in turn once the run is encoding a clip
    int exit_status;
};

// A signal ends the window as a confirmed "Quit" does: the run's tools end, its work directory
// and temporary output are removed, the user's file at the output path is kept, and the program
// knows which signal stopped it.
TEST_F(WindowSafetyTest, SignalEndsTheRunAndTheWindowCleanly) {
    make_talk_video(folder_ / "in.mp4", 20);
    const StopCase cases[] = {
        {"SIGTERM", {SIGTERM}, 143},
        {"SIGHUP", {SIGHUP}, 129},
        {"two Ctrl-C", {SIGINT, SIGINT}, 130},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!gui_)
            gui_ = make_main_window();
        write_file(folder_ / "out.mp4", kEarlierVideo, 0644);
        set_paths(folder_ / "in.mp4", folder_ / "out.mp4");
        DialogAnswerer answers({DialogAnswerer::click(QMessageBox::Yes)});  // overwrite? yes
        std::optional<StopSignals> stop;
        stop.emplace(*gui_);
        QPointer<MainWindow> root = gui_->root;
        QTimer::singleShot(0, root, [&] {
            gui_->process_btn->click();
            ASSERT_TRUE(wait_for_line("Extracting segment 2:"));
            for (int signal_number : c.raised)
                ::raise(signal_number);
        });
        gui_->run();
        EXPECT_TRUE(root.isNull());
        EXPECT_TRUE(gui_->finish_outstanding_runs(2s));
        EXPECT_EQ(stop->exit_status(), c.exit_status);
        stop.reset();

        EXPECT_EQ(answers.seen().size(), 1u);  // only the overwrite question
        EXPECT_EQ(read_file(folder_ / "out.mp4"), kEarlierVideo);
        for (const auto& entry : fs::directory_iterator(tmp_))  // Qt keeps its runtime folder here
            EXPECT_NE(entry.path().filename().string().rfind("silence_remover_", 0), 0u);
        for (const auto& entry : fs::directory_iterator(folder_.path()))
            EXPECT_EQ(entry.path().filename().string().find(".tarnwick-"), std::string::npos);
        EXPECT_EQ(child_processes_named("ffmpeg") + child_processes_named("ffprobe"), 0);
        gui_.reset();
    }
}

// Qt's own file dialog keeps a settings file (QtProject.conf); the program's dialogs leave none.
TEST(FileDialogSettingsTest, DialogsLeaveNoSettingsFile) {
    for (bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "a bare QFileDialog" : "the program's dialog");
        TempFolder home;
        fs::create_directories(home / "tmp");
        fs::create_directories(home / "runtime");
        fs::permissions(home / "runtime", fs::perms::owner_all);
        std::vector<std::string> argv = {TARNWICK_FILE_DIALOG_PROBE};
        if (plain)
            argv.push_back("--plain");
        ScopedEnv home_env("HOME", home.path().string());
        ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());
        ScopedEnv tmpdir("TMPDIR", (home / "tmp").string());
        ScopedEnv runtime("XDG_RUNTIME_DIR", (home / "runtime").string());
        ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
        const platform::RunOutcome outcome = platform::run_to_completion(argv, 60s);
        ASSERT_FALSE(outcome.start_error);
        ASSERT_FALSE(outcome.timed_out);
        ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
        // The bare dialog shows that the check would see the file.
        EXPECT_EQ(fs::exists(home / "config" / "QtProject.conf"), plain);
        EXPECT_TRUE(fs::is_empty(home / "tmp"));
        if (!plain) {
            EXPECT_FALSE(fs::exists(home / "config"));
        }
    }
}

}  // namespace
}  // namespace tarnwick::test
