#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/types.h"
#include "tools/log_sink.h"

class QLineEdit;
class QLabel;
class QPushButton;
class QProgressBar;
class QPlainTextEdit;
class QWidget;
class QTimer;

namespace tarnwick {

class VideoProcessor;
class SplashScreen;
class MainWindow;
class TextVariable;
class UiMailbox;
class PreviewWindow;
struct WorkerRun;

// Deletes a SplashScreen where its type is complete (defined beside the SplashScreen class).
struct SplashScreenDeleter {
    void operator()(SplashScreen* splash) const;
};

// What an open or save file dialog is asked to show.
struct FileDialogRequest {
    QString title;
    QStringList name_filters;  // "Video files (*.mp4 ...)", "All files (*.*)"
    QString default_suffix;    // added to a typed name without extension (save dialog only)
    QString selected_file;     // the name a save dialog starts with, if any
};

// The modal file dialogs. Nothing means the user cancelled. Tests replace them; the program
// uses the toolkit's dialogs.
struct FileDialogs {
    std::function<std::optional<QString>(QWidget* parent, const FileDialogRequest&)> open_file;
    std::function<std::optional<QString>(QWidget* parent, const FileDialogRequest&)> save_file;

    static FileDialogs toolkit();
};

// The application object: owns the main window, its widgets and the engine of the current run.
// Everything here is used on the UI thread only, except log(), which any thread may call.
class SimpleGUI {
public:
    // Builds the hidden main window, shows the splash, lays out the window and runs the start-up
    // tool check. A failed start shows "Failed to initialize: ..." and sets start_failed().
    SimpleGUI();
    ~SimpleGUI();
    SimpleGUI(const SimpleGUI&) = delete;
    SimpleGUI& operator=(const SimpleGUI&) = delete;

    bool start_failed() const { return start_failed_; }

    void setup_ui();
    void center_window();
    // Any thread: hands the line to the UI thread; it is appended to the log panel in order.
    void log(const std::string& message);
    // Shows the window and runs the event loop until the main window is destroyed.
    void run();
    void on_closing();

    void browse_input();
    // What browse_input does with the file chosen; also takes a file dropped on either window.
    void take_input(const QString& path);
    // A path typed into the preview's input field and entered: the output field follows it as
    // Browse would have filled it, unless the output was chosen by hand; then the preview loads it.
    void enter_input(const QString& path);
    void browse_output();
    // The same with the dialog over `parent` (the preview's Browse), which stays in front.
    void browse_output_over(QWidget* parent);
    void process_video();
    void processing_done(const ProcessingResult& result);
    void cancel_processing();
    void show_about();
    // Opens the preview window (or brings it to the front) on the input in the input field.
    void show_preview();

    // The body of a run's worker thread. Touches no widget and no field of the application: it
    // gets the run's engine and a sink that posts the outcome to the UI thread.
    static void run_processing(std::shared_ptr<VideoProcessor> processor,
                               const std::string& input_file, const std::string& output_file,
                               const std::function<void(const ProcessingResult&)>& post_done);

    // Start-up: splash screen and tool check (splash_screen.cpp, startup_check.cpp).
    void show_splash_screen();
    bool check_ffmpeg_on_startup();
    void show_manual_instructions(bool need_ffmpeg, bool need_ffprobe);
    void log_during_download(const std::string& message);
    void close_splash_screen();

    // A log sink that is safe to call from any thread, also after this object is gone.
    LogCallback log_sink();

    void set_file_dialogs(FileDialogs dialogs) { file_dialogs_ = std::move(dialogs); }

    // Any thread. A request to stop the program (a signal, see StopSignals): the first ends the
    // run, without a question, and closes the window on the UI thread; from the second on, the
    // tools of a run still winding down are killed at once.
    void request_stop(int requests);

    // Cancels the engines of runs whose workers still run, kills their tools when they have not
    // ended after `grace` (at once after a second stop request), and waits for the workers to
    // remove their files, at most `grace` + 10 s in all. Returns true when no worker is left.
    bool finish_outstanding_runs(std::chrono::milliseconds grace);

    // Fields. UI thread only.
    QPointer<MainWindow> root;
    std::shared_ptr<VideoProcessor> processor;
    bool processing = false;
    std::unique_ptr<SplashScreen, SplashScreenDeleter> splash_screen;
    std::unique_ptr<TextVariable> input_var;
    std::unique_ptr<TextVariable> output_var;
    std::unique_ptr<TextVariable> status_var;

    QLineEdit* input_entry = nullptr;
    QLineEdit* output_entry = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* process_btn = nullptr;
    QPushButton* cancel_btn = nullptr;
    QProgressBar* progress = nullptr;
    QPlainTextEdit* log_text = nullptr;
    QPointer<PreviewWindow> preview;

private:
    void _append(const std::string& message);
    void destroy_root();
    void show_progress(bool on);
    void quit_on_request();

    std::shared_ptr<UiMailbox> mailbox_;
    std::vector<std::shared_ptr<WorkerRun>> worker_runs_;
    FileDialogs file_dialogs_;
    QWidget* progress_cell_ = nullptr;
    QPointer<QTimer> cancel_guard_;
    bool close_handler_installed_ = false;
    bool start_failed_ = false;
    // Set once the user confirmed "Quit" or a stop was requested: the outcome of the run is then
    // never shown (the window is on its way out).
    bool quitting_ = false;
    // The output field was typed into or chosen with its Browse: a new input leaves it alone
    // (except Browse for the input, which always fills it).
    bool output_by_hand_ = false;
    std::atomic<bool> kill_at_once_{false};
};

// The default output path for an input path: same folder, "{stem}_no_silence.mp4". Separators
// are '/' (and '\\' when `windows_separators`).
std::string default_output_path(const std::string& input_path, bool windows_separators);

// The last component of a path ('/' separators, and '\\' when `windows_separators`).
std::string file_name_of(const std::string& path, bool windows_separators);

// The top-left corner that centres a w x h window on a W x H screen, each offset rounded down.
struct WindowOrigin {
    int x = 0;
    int y = 0;
    bool operator==(const WindowOrigin&) const = default;
};
WindowOrigin centered_origin(int screen_w, int screen_h, int w, int h);
// The About window's corner: (W / 2) - (w / 2) and (H / 2) - (h / 2), each division rounded down.
WindowOrigin halves_origin(int screen_w, int screen_h, int w, int h);

}  // namespace tarnwick
