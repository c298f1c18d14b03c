/*
 * Reruns the start-up check for FFmpeg and ffprobe on a real SimpleGUI and compares log lines,
 * dialogs and outcome with exact expectations. The fixture builds the window under passing
 * actions; a test then sets PATH and its own StartupActions, queues the clicks in a DialogAnswerer
 * and calls run_check. Ending or restarting the program arrives there as an exception and becomes
 * a number, so one process can play a start, an install and the start after it. What carries over
 * between two such runs is the temporary folder and the window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/main/main_window.h"
#include "app/simple_gui.h"
#include "app/startup/splash_screen.h"
#include "app/startup/startup_actions.h"
#include "app/startup/startup_fixture.h"
#include "platform/os_facts.h"
#include "support/fake_tool.h"
#include "support/test_support.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The question is compared in full, so a change of wording or line breaks in the program has to be
// repeated here. Only the install directory varies, since it lies in the test's own temporary
// folder.
const std::string both_message_for(const std::string& dir) {
    return "Both FFmpeg and ffprobe are required for video processing.\n\n"
           "FFmpeg: Video processing engine\nffprobe: Video analysis tool\n\n"
           "Download size: ~100MB+200MB\nInstall location: " +
           dir + "\n\nWhat would you like to do?";
}

const std::string ffprobe_message_for(const std::string& dir) {
    return "ffprobe (video analysis tool) is recommended for optimal performance.\n\n"
           "Without ffprobe, the program may have reduced accuracy.\n\n"
           "Download size: ~100MB\nInstall location: " +
           dir + "\n\nWhat would you like to do?";
}

const char* const question_detail =
    "Choose YES to download, NO for manual instructions, or CANCEL to exit.";

struct InstructionsCase {
    // The value given to OsFacts::os_name, which is not always the name the person reads: "Darwin"
    // leads to a text that says macOS.
    const char* os_name;
    bool need_ffmpeg;
    const char* title;
    std::vector<std::string> expected_lines;  // every line, or the whole text when one
};
// Used in two ways: ManualInstructionsFollowTheSystemFamily walks through all rows, and
// host_instructions looks up the row for the running system. The Windows and Linux rows must
// therefore stay, or the lookup throws. FreeBSD stands for a family without steps of its own and
// gets a single sentence.
const std::vector<InstructionsCase> instruction_cases = {
    {"Windows",
     true,
     "Install FFmpeg and ffprobe Manually",
     {"Manual FFmpeg and ffprobe Installation for Windows:", "",
      "EASIEST OPTION:", "1. Open Command Prompt as Administrator", "2. Run: winget install ffmpeg",
      "", "ALTERNATIVE:", "1. Download from: https://ffmpeg.org/download.html#build-windows",
      "2. Download 'ffmpeg-release-essentials.zip' (includes both)", "3. Extract to: C:\\ffmpeg",
      "4. Add C:\\ffmpeg\\bin to your PATH", "5. Restart this program"}},
    {"Windows",
     false,
     "Install ffprobe Manually",
     {"Manual ffprobe Installation for Windows:", "",
      "EASIEST OPTION:", "1. Open Command Prompt as Administrator", "2. Run: winget install ffmpeg",
      "", "ALTERNATIVE:", "1. Download from: https://ffmpeg.org/download.html#build-windows",
      "2. Download 'ffmpeg-release-essentials.zip' (includes both)", "3. Extract to: C:\\ffmpeg",
      "4. Add C:\\ffmpeg\\bin to your PATH", "5. Restart this program"}},
    {"Darwin",
     false,
     "Install ffprobe Manually",
     {"Manual ffprobe Installation for macOS:", "", "1. Install Homebrew if needed:",
      "   /bin/bash -c \"$(curl -fsSL "
      "https://raw.githubusercontent.com/Homebrew/install/HEAD/install.sh)\"",
      "", "2. Install FFmpeg (includes ffprobe):", "   brew install ffmpeg", "",
      "3. Restart this program"}},
    {"Linux",
     true,
     "Install FFmpeg and ffprobe Manually",
     {"Manual FFmpeg and ffprobe Installation for Linux:", "", "Ubuntu/Debian:",
      "  sudo apt update && sudo apt install ffmpeg", "", "Fedora:", "  sudo dnf install ffmpeg",
      "", "Arch Linux:", "  sudo pacman -S ffmpeg", "", "Then restart this program"}},
    {"Linux",
     false,
     "Install ffprobe Manually",
     {"Manual ffprobe Installation for Linux:", "", "Ubuntu/Debian:",
      "  sudo apt update && sudo apt install ffmpeg", "", "Fedora:", "  sudo dnf install ffmpeg",
      "", "Arch Linux:", "  sudo pacman -S ffmpeg", "", "Then restart this program"}},
    {"FreeBSD",
     false,
     "Install ffprobe Manually",
     {"Please install ffprobe for your operating system."}},
    {"FreeBSD",
     true,
     "Install FFmpeg and ffprobe Manually",
     {"Please install FFmpeg and ffprobe for your operating system."}},
};

// The instructions text of a case, its lines joined.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    // A newline goes before each line except the first, so {"a", "", "b"} gives "a\n\nb" and a
    // single line comes back unchanged, without a newline at the end.
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    return text;
}

// The case of this machine's own family.
const InstructionsCase& host_instructions(bool need_ffmpeg) {
    for (const InstructionsCase& c : instruction_cases) {
        // The std::string makes this a comparison of text; two plain character pointers would be
        // compared by address. Every system other than Windows takes the Linux rows.
        if (c.os_name == std::string(on_windows ? "Windows" : "Linux") &&
            c.need_ffmpeg == need_ffmpeg)
            return c;
    }
    throw std::logic_error("no instructions case for this system");
}

// A start-up with a built application object (its own check passed) whose check is then run
// again under the test's tools, folders and answers. The splash of the start is still up, as it
// is while the real check runs.
class StartupCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_qt_application();
        // The home is moved before the window is built, so the constructor already runs with the
        // test's folder as its home.
        facts_ = std::make_unique<platform::ScopedOsFacts>(facts_with_home(folder_.path()));
        {
            // The passing actions last only for the constructor. When this block ends they are
            // withdrawn, and the check that a test runs later sees the actions of that test.
            ScopedStartupActions quick(passing_actions());
            gui_ = std::make_unique<SimpleGUI>();
        }
        ASSERT_FALSE(gui_->start_failed());
        ASSERT_TRUE(gui_->splash_screen);
        log_lines(*gui_);
        // Removes the lines of the constructor's own check. The tests compare the whole log, which
        // must then begin with the first line of their own run.
        gui_->log_text->clear();
    }

    // The window goes first, while the moved home is still in force; the facts are put back only
    // after it.
    void TearDown() override {
        gui_.reset();
        facts_.reset();
    }

    // The install directory the real locator names under the moved home (on Windows under the
    // moved LOCALAPPDATA), as the locator writes it.
    std::string install_dir() const {
        return on_windows
                   ? utf8(folder_ / "localappdata" / "Tarnwick" / "ffmpeg")
                   : utf8(folder_.path() / "home" / ".local" / "share" / "tarnwick" / "ffmpeg");
    }
    // A tool's path in a folder, as the locator names it.
    static std::string tool_in(const std::string& folder, const std::string& name) {
        // Joined as text rather than as a path, because the result is compared character by
        // character with a log line.
        return folder + (on_windows ? "\\" : "/") + program_file(name);
    }

    // Runs the check; returns the exit status, -1 for a restart, 100 when the check returned.
    int run_check() {
        try {
            // Three ways out are told apart. Ending and restarting throw, so nothing after them in
            // the check is run, just as after a real exit. The tests expect the statuses 0 and 1,
            // which leaves -1 and 100 free as marks for a restart and a return. A check that
            // returns must also return true.
            EXPECT_TRUE(gui_->check_ffmpeg_on_startup());
            return 100;
        } catch (const ProgramEnded& ended) {
            return ended.status;
        } catch (const ProgramRestarted&) {
            return -1;
        }
    }

    // A search path holding only a working ffmpeg, and ffprobe as the test wants.
    fs::path tools_on_path() {
        const fs::path bin = folder_ / "bin";
        // Only ffmpeg is placed. A test that wants ffprobe adds it to the returned folder;
        // otherwise the check reports "✗ ffprobe not found in ffmpeg directory" and asks about
        // ffprobe alone.
        place_working_tool(bin, "ffmpeg");
        return bin;
    }

    // Declared first because the members below use its path, and so destroyed last, after
    // everything that may still refer to the folder.
    TempFolder folder_{"tarnwick_startup_"};
    // Windows keeps the per-user install directory under LOCALAPPDATA.
    ScopedEnv local_app_data_{"LOCALAPPDATA", utf8(folder_ / "localappdata")};
    // Both are pointers so that SetUp can decide when they come into being: a widget may not be
    // created before the QApplication exists, and the window should be built only after the home
    // is moved.
    std::unique_ptr<platform::ScopedOsFacts> facts_;
    std::unique_ptr<SimpleGUI> gui_;
};

TEST_F(StartupCheckTest, BothToolsWorkingPassesWithoutADialog) {
    const fs::path bin = tools_on_path();
    place_working_tool(bin, "ffprobe");
    ScopedEnv path("PATH", utf8(bin));
    ScopedStartupActions actions(ending_actions_for_tests());
    // No answers are queued, since no dialog is expected; seen() confirms this below.
    DialogAnswerer answers({}, gui_.get());

    EXPECT_EQ(run_check(), 100);
    // A tool found through the search path is logged by its bare name. One found in the install
    // directory is logged with its full path, as CheckPassesAfterFullInstallAndRestart shows.
    EXPECT_EQ(
        log_lines(*gui_),
        (Lines{"Checking for FFmpeg...", "✓ FFmpeg found: ffmpeg", "✓ ffprobe found and working",
               "Need ffmpeg: False, Need ffprobe: False", "✓ All required components found"}));
    EXPECT_TRUE(answers.seen().empty());
    EXPECT_EQ(gui_->splash_screen->loading_label->text(), "Checking for FFmpeg...");
    // Found through the search path: no per-user folder is made for nothing.
    EXPECT_FALSE(fs::exists(install_dir()));
}

// Records the text a label shows each time it is painted: what the user saw, in order.
class PaintedTexts : public QObject {
public:
    // Watches paint events instead of the text property: a text that is set and replaced before
    // the event loop draws it was never seen by the user and must not count.
    explicit PaintedTexts(QLabel* label) : label_(label) { label->installEventFilter(this); }
    ~PaintedTexts() override {
        // The label belongs to the splash and can be deleted with it while this object lives; the
        // QPointer is null then and there is no filter to remove.
        if (label_)
            label_->removeEventFilter(this);
    }
    const std::vector<QString>& texts() const { return texts_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter runs before the label handles the event, so the text read here is the one
        // about to be drawn. Repaints of an unchanged text are folded: paints of A, A, B, A are
        // kept as A, B, A.
        if (watched == label_ && event->type() == QEvent::Paint &&
            (texts_.empty() || texts_.back() != label_->text()))
            texts_.push_back(label_->text());
        // False passes the event on to the label. True would swallow it, and the label would no
        // longer be drawn.
        return false;
    }

private:
    QPointer<QLabel> label_;
    std::vector<QString> texts_;
};

// A working ffmpeg that is slow to answer (a busy machine, a virus scanner's first look at a new
// ffmpeg.exe) is asked once more with a longer wait instead of counting as missing; meanwhile the
// splash says what the start waits for, and afterwards it shows its message again.
TEST_F(StartupCheckTest, SlowFfmpegIsAskedAgainWhileTheSplashSaysSo) {
    TARNWICK_SKIP_WITHOUT_REAL_FFMPEG();
    const fs::path bin = folder_ / "bin";
    // The sleep has to outlast the first wait and end within the second. /bin/sleep is written
    // with its full path because PATH holds only the test's folder, where no sleep exists. exec
    // puts the real ffmpeg in the shell's place, so its output and exit status reach the check
    // directly.
    write_file(bin / "ffmpeg",
               "#!/bin/sh\n/bin/sleep 3\nexec " + shell_quoted(real_ffmpeg()) + " \"$@\"\n", 0755);
    link_real_tool(bin, "ffprobe");
    ScopedEnv path("PATH", bin.string());
    ScopedStartupActions actions(ending_actions_for_tests());
    DialogAnswerer answers({}, gui_.get());
    // Installed before the check runs, since the waiting message is gone again by the time
    // run_check returns.
    PaintedTexts splash(gui_->splash_screen->loading_label);

    EXPECT_EQ(run_check(), 100);

    // These are the same five lines as for a quick ffmpeg: the second attempt leaves no trace in
    // the log and shows only on the splash.
    EXPECT_EQ(
        log_lines(*gui_),
        (Lines{"Checking for FFmpeg...", "✓ FFmpeg found: ffmpeg", "✓ ffprobe found and working",
               "Need ffmpeg: False, Need ffprobe: False", "✓ All required components found"}));
    EXPECT_TRUE(answers.seen().empty());
    // The waiting message ends in the single character "…", while the usual one is "Checking for
    // FFmpeg..." with three dots. The two differ in the word "for" as well, so neither can be
    // taken for the other.
    EXPECT_NE(std::find(splash.texts().begin(), splash.texts().end(), "Checking FFmpeg…"),
              splash.texts().end())
        << "the splash never said what it waited for";
    EXPECT_EQ(gui_->splash_screen->loading_label->text(), "Checking for FFmpeg...");
}

TEST_F(StartupCheckTest, MissingFfmpegAsksForBothAndNeverProbesFfprobe) {
    StartupActions test_actions = ending_actions_for_tests();
    test_actions.check_ffmpeg = [] { return false; };
    test_actions.get_ffmpeg_path = []() -> std::optional<std::string> {
        // Reaching this action is itself the failure: without an ffmpeg there is no path to ask
        // for, and no folder in which to look for ffprobe.
        ADD_FAILURE() << "the path of a missing ffmpeg was asked for";
        return std::nullopt;
    };
    ScopedStartupActions actions(test_actions);
    DialogAnswerer answers({DialogAnswerer::click(QMessageBox::Cancel, "question_both_needed")},
                           gui_.get());

    EXPECT_EQ(run_check(), 0);
    // A missing ffmpeg makes both tools needed at once. The log goes straight from its line to the
    // summary, with no line about ffprobe between them.
    EXPECT_EQ(log_lines(*gui_),
              (Lines{"Checking for FFmpeg...", "✗ FFmpeg not found",
                     "Need ffmpeg: True, Need ffprobe: True", "User chose to exit"}));
    // An assertion rather than an expectation, because the next line takes element 0 of the list.
    ASSERT_EQ(answers.seen().size(), 1u);
    const SeenDialog& question = answers.seen()[0];
    EXPECT_EQ(question.title, "FFmpeg & ffprobe Required");
    EXPECT_EQ(question.text.toStdString(), both_message_for(install_dir()));
    EXPECT_EQ(question.detail, question_detail);
    EXPECT_EQ(question.icon, QMessageBox::Question);
    EXPECT_EQ(question.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(question.default_button, QMessageBox::Yes);
    // The splash lets the question come above it, and the main window still hides behind.
    EXPECT_FALSE(question.splash_on_top);
    EXPECT_FALSE(question.main_window_visible);
    // Leaving closes the splash, which shows the main window.
    EXPECT_FALSE(gui_->splash_screen);
    EXPECT_TRUE(gui_->root->isVisible());
}

// The ffprobe beside the ffmpeg of the search path, in the states that decide the second line.
struct FfprobeCase {
    // Serves as the suffix of the test's name too, and the test compares it with "missing".
    const char* name;
    // When false, nothing is written, and `tool` and `mode` have no effect.
    bool exists;
    FakeTool tool;
    unsigned mode;
    const char* line;
    bool needed;
};

// GoogleTest finds this function by argument lookup and uses it in its messages; without it a case
// would be printed as raw bytes.
void PrintTo(const FfprobeCase& c, std::ostream* out) {
    *out << c.name;
}

// StartupCheckTest already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class FfprobeBesideFfmpegTest : public StartupCheckTest,
                                public ::testing::WithParamInterface<FfprobeCase> {};

TEST_P(FfprobeBesideFfmpegTest, DecidesWhetherFfprobeIsNeeded) {
    const FfprobeCase& c = GetParam();
    const fs::path bin = tools_on_path();
    if (c.exists) {
        write_fake_tool(bin / program_file("ffprobe"), c.tool, c.mode);
    }
    ScopedEnv path("PATH", utf8(bin));
    ScopedStartupActions actions(ending_actions_for_tests());
    // One Cancel is queued for every case. Where ffprobe turns out to work no question comes up,
    // and the click stays unused.
    DialogAnswerer answers(
        {DialogAnswerer::click(QMessageBox::Cancel,
                               std::string(c.name) == "missing" ? "question_ffprobe_only" : "")},
        gui_.get());

    QElapsedTimer clock;
    clock.start();
    const int outcome = run_check();
    const Lines lines = log_lines(*gui_);
    ASSERT_GE(lines.size(), 4u);
    // Only the first four lines are common in form to all cases. What follows depends on the
    // answer: "User chose to exit" after a question, the success line without one. The size check
    // above keeps begin() + 4 within the vector.
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4),
              (Lines{"Checking for FFmpeg...", "✓ FFmpeg found: ffmpeg", c.line,
                     c.needed ? "Need ffmpeg: False, Need ffprobe: True"
                              : "Need ffmpeg: False, Need ffprobe: False"}));
    if (c.needed) {
        EXPECT_EQ(outcome, 0);
        ASSERT_EQ(answers.seen().size(), 1u);
        EXPECT_EQ(answers.seen()[0].title, "ffprobe Recommended");
        EXPECT_EQ(answers.seen()[0].text.toStdString(), ffprobe_message_for(install_dir()));
        EXPECT_EQ(lines.back(), "User chose to exit");
    } else {
        EXPECT_EQ(outcome, 100);
        EXPECT_TRUE(answers.seen().empty());
    }
    // Outside Windows a tool without execute permission gets it before it is probed.
    if (c.exists && !on_windows) {
        // The case written with 0644 must end as 0755, which shows that the check itself added the
        // permission. The cases written with 0755 must keep that mode.
        EXPECT_EQ(mode_of(bin / "ffprobe"), c.mode == 0644 ? 0755u : c.mode);
    }
    // A probe that hangs is cut off at 2 seconds and again, once more, at 20: well before it
    // would end by itself.
    EXPECT_LT(clock.elapsed(), 90000);
}

// The cases separate a tool that answers with a failing status, "found but not working", from one
// that gives no answer in time, "could not verify". The last argument turns `name` into the test's
// name, so each must be unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FfprobeBesideFfmpegTest,
    ::testing::Values(FfprobeCase{"missing", false, FakeTool{}, 0755,
                                  "✗ ffprobe not found in ffmpeg directory", true},
                      FfprobeCase{"exits_with_1", true, tool_writing("broken\n", "", 1), 0755,
                                  "✗ ffprobe found but not working", true},
                      FfprobeCase{"hangs", true, hanging_tool(), 0755,
                                  "✗ ffprobe found but could not verify", true},
                      FfprobeCase{"not_executable", true, tool_writing("ffprobe version 6\n"), 0644,
                                  "✓ ffprobe found and working", false}),
    [](const ::testing::TestParamInfo<FfprobeCase>& info) { return std::string(info.param.name); });

TEST_F(StartupCheckTest, ClosingTheQuestionCountsAsCancel) {
    // With ffmpeg alone in the folder the check is bound to ask about ffprobe, which gives the
    // test a question to close.
    ScopedEnv path("PATH", utf8(tools_on_path()));
    ScopedStartupActions actions(ending_actions_for_tests());
    DialogAnswerer answers({DialogAnswerer::close()}, gui_.get());

    EXPECT_EQ(run_check(), 0);
    EXPECT_EQ(log_lines(*gui_).back(), "User chose to exit");
    EXPECT_EQ(answers.seen().size(), 1u);
}

TEST_F(StartupCheckTest, NoShowsTheInstructionsThenExitsWithZero) {
    ScopedEnv path("PATH", utf8(tools_on_path()));
    StartupActions test_actions = ending_actions_for_tests();
    // Choosing No must not install anything, so a call of the installer fails the test. Only the
    // ffprobe installer is watched, because ffmpeg is present here.
    test_actions.ensure_ffprobe = [](LogCallback) {
        ADD_FAILURE() << "an installer ran although the user said No";
        return false;
    };
    ScopedStartupActions actions(test_actions);
    // The answers are used in the order of the dialogs: No to the question, then Ok to the
    // instructions that follow.
    DialogAnswerer answers({DialogAnswerer::click(QMessageBox::No),
                            DialogAnswerer::click(QMessageBox::Ok, "instructions_linux")},
                           gui_.get());

    EXPECT_EQ(run_check(), 0);
    EXPECT_EQ(log_lines(*gui_).back(), "User chose manual installation or to continue without");
    ASSERT_EQ(answers.seen().size(), 2u);
    const SeenDialog& instructions = answers.seen()[1];
    EXPECT_EQ(instructions.title, "Install ffprobe Manually");
    // The argument is false because only ffprobe is missing. The text for both tools would have a
    // different first line.
    EXPECT_EQ(instructions.text.toStdString(), joined(host_instructions(false).expected_lines));
    EXPECT_EQ(instructions.icon, QMessageBox::Information);
    // The splash is gone before the instructions show; the main window stands behind them.
    EXPECT_TRUE(instructions.main_window_visible);
}

// An installer that reports lines and records what the splash showed after each one.
struct RecordingInstaller {
    Lines reported{"Downloading from source 1...", "Progress: 50.0%", "Progress: 100.0%"};
    bool result = true;
    // Runs after the last line is reported and before the result is handed back. It may stay
    // empty.
    std::function<void()> before_return;
    SimpleGUI* gui = nullptr;
    QString message_at_start;
    bool on_top_at_start = false;
    std::vector<QString> messages;
    int calls = 0;

    std::function<bool(LogCallback)> action() {
        // The lambda holds a pointer to this object, so every copy of the action records into the
        // same installer. The installer must therefore outlive the actions it is put into, and its
        // `gui` must be set before the first call, which reads it unconditionally.
        return [this](LogCallback sink) {
            ++calls;
            if (gui->splash_screen) {
                message_at_start = gui->splash_screen->loading_label->text();
                on_top_at_start = gui->splash_screen->is_on_top();
            }
            for (const std::string& line : reported) {
                sink(line);
                // Read as soon as the sink returns, so the splash must already show the line by
                // then and not at some later turn of the event loop. Without a splash an empty
                // string is stored, which keeps `messages` as long as `reported`.
                messages.push_back(gui->splash_screen ? gui->splash_screen->loading_label->text()
                                                      : QString());
            }
            // Calling an empty std::function would throw std::bad_function_call.
            if (before_return)
                before_return();
            return result;
        };
    }
};

TEST_F(StartupCheckTest, YesWithSuccessfulDownloadRestarts) {
    RecordingInstaller installer;
    installer.gui = gui_.get();
    StartupActions test_actions = ending_actions_for_tests();
    test_actions.check_ffmpeg = [] { return false; };
    test_actions.download_ffmpeg = installer.action();
    // The download brings both tools in one go, so the separate ffprobe installer must stay out of
    // it.
    test_actions.ensure_ffprobe = [](LogCallback) {
        ADD_FAILURE() << "the ffprobe installer ran when both tools were needed";
        return false;
    };
    ScopedStartupActions actions(test_actions);
    DialogAnswerer answers({DialogAnswerer::click(QMessageBox::Yes),
                            DialogAnswerer::click(QMessageBox::Ok, "success")},
                           gui_.get());

    EXPECT_EQ(run_check(), -1);
    EXPECT_EQ(installer.calls, 1);
    // This is the text from before the first reported line. It shows that the splash announces the
    // download at once and does not wait for the installer to speak.
    EXPECT_EQ(installer.message_at_start, "Downloading FFmpeg and ffprobe...");
    EXPECT_TRUE(installer.on_top_at_start);
    // Equal lengths are required first, because the loop below indexes both vectors with the same
    // counter.
    ASSERT_EQ(installer.messages.size(), installer.reported.size());
    for (std::size_t i = 0; i < installer.reported.size(); ++i) {
        EXPECT_EQ(installer.messages[i].toStdString(), installer.reported[i]);
    }
    // The installer's three lines stand between the start and success messages, and the splash
    // showed the same three: one sink feeds both places.
    EXPECT_EQ(log_lines(*gui_),
              (Lines{"Checking for FFmpeg...", "✗ FFmpeg not found",
                     "Need ffmpeg: True, Need ffprobe: True",
                     "Starting download of FFmpeg and ffprobe...", "Downloading from source 1...",
                     "Progress: 50.0%", "Progress: 100.0%",
                     "✓ FFmpeg and ffprobe installed successfully!"}));
    ASSERT_EQ(answers.seen().size(), 2u);
    EXPECT_EQ(answers.seen()[1].title, "Success");
    EXPECT_EQ(answers.seen()[1].text, "FFmpeg and ffprobe has been installed!");
    EXPECT_EQ(answers.seen()[1].icon, QMessageBox::Information);
    EXPECT_FALSE(gui_->splash_screen);
}

TEST_F(StartupCheckTest, YesWithFailedInstallShowsInstructionsAndExitsWithOne) {
    ScopedEnv path("PATH", utf8(tools_on_path()));
    RecordingInstaller installer;
    installer.gui = gui_.get();
    // The reported lines are replaced before action() is put to use; the lambda reads them only
    // when it is called.
    installer.reported = {"Checking for existing ffprobe...", "✗ No ffprobe download for linux"};
    installer.result = false;
    StartupActions test_actions = ending_actions_for_tests();
    test_actions.ensure_ffprobe = installer.action();
    ScopedStartupActions actions(test_actions);
    DialogAnswerer answers(
        {DialogAnswerer::click(QMessageBox::Yes), DialogAnswerer::click(QMessageBox::Ok)},
        gui_.get());

    // A failed install ends with 1, whereas leaving by No or Cancel ends with 0, although No shows
    // the same kind of instructions.
    EXPECT_EQ(run_check(), 1);
    EXPECT_EQ(installer.message_at_start, "Downloading ffprobe...");
    ASSERT_EQ(installer.messages.size(), 2u);
    EXPECT_EQ(installer.messages[0], "Checking for existing ffprobe...");
    EXPECT_EQ(installer.messages[1], "✗ No ffprobe download for linux");
    const Lines lines = log_lines(*gui_);
    // Only the part from the download onwards is compared. The lines before it are those of the
    // ffprobe cases tested above.
    EXPECT_EQ(Lines(lines.end() - 4, lines.end()),
              (Lines{"Starting ffprobe download...", "Checking for existing ffprobe...",
                     "✗ No ffprobe download for linux", "✗ ffprobe installation failed"}));
    ASSERT_EQ(answers.seen().size(), 2u);
    EXPECT_EQ(answers.seen()[1].title, "Install ffprobe Manually");
}

TEST_F(StartupCheckTest, WithoutASplashTheSameLinesAndStatusesOccur) {
    // Closed before the check, so that each later step which would write to the splash or close it
    // meets a null pointer.
    gui_->close_splash_screen();
    ASSERT_FALSE(gui_->splash_screen);
    RecordingInstaller installer;
    installer.gui = gui_.get();
    installer.result = false;
    StartupActions test_actions = ending_actions_for_tests();
    test_actions.check_ffmpeg = [] { return false; };
    test_actions.get_install_dir = [this] { return install_dir(); };
    test_actions.download_ffmpeg = installer.action();
    ScopedStartupActions actions(test_actions);
    DialogAnswerer answers(
        {DialogAnswerer::click(QMessageBox::Yes), DialogAnswerer::click(QMessageBox::Ok)},
        gui_.get());

    EXPECT_EQ(run_check(), 1);
    // The lines are those of the start with a splash up to the last one, which reports the failure
    // of this installer.
    EXPECT_EQ(
        log_lines(*gui_),
        (Lines{"Checking for FFmpeg...", "✗ FFmpeg not found",
               "Need ffmpeg: True, Need ffprobe: True",
               "Starting download of FFmpeg and ffprobe...", "Downloading from source 1...",
               "Progress: 50.0%", "Progress: 100.0%", "✗ FFmpeg and ffprobe installation failed"}));
    ASSERT_EQ(answers.seen().size(), 2u);
    EXPECT_EQ(answers.seen()[0].title, "FFmpeg & ffprobe Required");
    EXPECT_EQ(answers.seen()[1].title, "Install FFmpeg and ffprobe Manually");
}

// ffmpeg on the search path has no ffprobe beside it; the ffprobe installer puts one into the
// install directory. After the restart the check must pass, or the program would ask again and
// restart for ever.
TEST_F(StartupCheckTest, CheckPassesAfterFfprobeInstallAndRestart) {
    // Stays in force for both runs, and nothing is ever added to this folder. The second run can
    // therefore only pass by looking for ffprobe in the install directory as well as beside
    // ffmpeg.
    ScopedEnv path("PATH", utf8(tools_on_path()));
    StartupActions test_actions = ending_actions_for_tests();
    test_actions.ensure_ffprobe = [this](LogCallback sink) {
        sink("✓ ffprobe installed to: " + tool_in(install_dir(), "ffprobe"));
        place_working_tool(install_dir(), "ffprobe");
        return true;
    };
    ScopedStartupActions actions(test_actions);
    DialogAnswerer answers(
        {DialogAnswerer::click(QMessageBox::Yes), DialogAnswerer::click(QMessageBox::Ok)},
        gui_.get());
    // The second run stands for the program after its restart, so it means nothing unless the
    // first one ended in a restart.
    ASSERT_EQ(run_check(), -1);

    // The window is reused in place of a new process, so the first run's lines have to go before
    // the whole log is compared again.
    gui_->log_text->clear();
    EXPECT_EQ(run_check(), 100);
    EXPECT_EQ(
        log_lines(*gui_),
        (Lines{"Checking for FFmpeg...", "✓ FFmpeg found: ffmpeg", "✓ ffprobe found and working",
               "Need ffmpeg: False, Need ffprobe: False", "✓ All required components found"}));
    // Both dialogs belong to the first run. A count above 2 would mean that the second run asked
    // again.
    EXPECT_EQ(answers.seen().size(), 2u);
}

// Both tools were missing; the installer put them into the install directory. The real locator
// finds them there after the restart, with ffprobe beside ffmpeg.
TEST_F(StartupCheckTest, CheckPassesAfterFullInstallAndRestart) {
    // This folder is never filled, so the search path offers no tool, and in the second run only
    // the install directory can supply them.
    ScopedEnv path("PATH", utf8(folder_ / "empty"));
    StartupActions test_actions = ending_actions_for_tests();
    // Makes the first run take ffmpeg for missing whatever the machine has installed.
    test_actions.check_ffmpeg = [] { return false; };
    test_actions.download_ffmpeg = [this](LogCallback) {
        place_working_tool(install_dir(), "ffmpeg");
        place_working_tool(install_dir(), "ffprobe");
        return true;
    };
    {
        // The block ends before the second run, which removes the forced "missing" answer. Left in
        // place, it would make the check ask again in spite of the installed tools.
        ScopedStartupActions actions(test_actions);
        DialogAnswerer answers(
            {DialogAnswerer::click(QMessageBox::Yes), DialogAnswerer::click(QMessageBox::Ok)},
            gui_.get());
        ASSERT_EQ(run_check(), -1);
    }

    gui_->log_text->clear();
    ScopedStartupActions after_restart(ending_actions_for_tests());
    EXPECT_EQ(run_check(), 100);
    // ffmpeg now appears with its full path, which proves that it came from the install directory
    // and not from the search path.
    EXPECT_EQ(
        log_lines(*gui_),
        (Lines{"Checking for FFmpeg...", "✓ FFmpeg found: " + tool_in(install_dir(), "ffmpeg"),
               "✓ ffprobe found and working", "Need ffmpeg: False, Need ffprobe: False",
               "✓ All required components found"}));
}

// The instructions for every system family, in both cases.
TEST_F(StartupCheckTest, ManualInstructionsFollowTheSystemFamily) {
    for (const InstructionsCase& c : instruction_cases) {
        // Names the row in a failure message, for example "Linux both" or "Darwin ffprobe";
        // otherwise all rows would fail at the same place in the code without a hint which one it
        // was.
        SCOPED_TRACE(std::string(c.os_name) + (c.need_ffmpeg ? " both" : " ffprobe"));
        platform::OsFacts facts = facts_with_home(folder_.path());
        facts.os_name = c.os_name;
        // Laid over the fixture's facts for one turn of the loop and withdrawn at its end, so each
        // row begins from the same state.
        platform::ScopedOsFacts os(facts);
        // A new answerer for each row starts with an empty list, which is why exactly one dialog
        // is expected every time.
        DialogAnswerer answers(
            {DialogAnswerer::click(QMessageBox::Ok, std::string("instructions_") + c.os_name +
                                                        (c.need_ffmpeg ? "_both" : ""))});
        gui_->show_manual_instructions(c.need_ffmpeg, true);
        ASSERT_EQ(answers.seen().size(), 1u);
        EXPECT_EQ(answers.seen()[0].title, c.title);
        EXPECT_EQ(answers.seen()[0].text.toStdString(), joined(c.expected_lines));
    }
}

}  // namespace
}  // namespace tarnwick::test
