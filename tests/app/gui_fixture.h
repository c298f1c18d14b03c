#pragma once

#include <QString>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/simple_gui.h"
#include "support/test_support.h"

namespace tarnwick::test {

// A main window built with the start-up check passing at once and without a splash.
std::unique_ptr<SimpleGUI> make_main_window();

// Processes events until `done` holds or `bound` has passed; returns `done()`.
bool process_events_until(const std::function<bool()>& done,
                          std::chrono::milliseconds bound = std::chrono::seconds(60));

// The log panel's lines so far (posted lines appended first).
std::vector<std::string> panel_lines(SimpleGUI& gui);
bool panel_has_line_starting(SimpleGUI& gui, const std::string& prefix);

// File dialogs that answer from a queue (nothing = cancelled) and remember what they were asked.
struct ScriptedFileDialogs {
    std::deque<std::optional<QString>> open_answers;
    std::deque<std::optional<QString>> save_answers;
    std::vector<FileDialogRequest> open_requests;
    std::vector<FileDialogRequest> save_requests;
    std::vector<QWidget*> open_parents;  // the window each open dialog was shown over

    FileDialogs dialogs();
};

// A video with sound for one second and silence for the next, repeated, at 160x120.
void make_talk_video(const std::filesystem::path& path, int seconds);

}  // namespace tarnwick::test
