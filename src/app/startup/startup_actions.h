#pragma once

#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tools/log_sink.h"

namespace tarnwick {

class SplashScreen;

// What the start sequence reaches outside the window: the tool locator, the installers, making
// the splash, and the two ways of ending the program. The program runs with the real ones
// (`real()`); tests put others in place with ScopedStartupActions, for instance an installer
// that reports a few lines, or an exit that throws instead of ending the test process.
struct StartupActions {
    std::function<bool()> check_ffmpeg;
    std::function<std::optional<std::string>()> get_ffmpeg_path;
    std::function<std::string()> get_install_dir;
    std::function<bool(LogCallback)> download_ffmpeg;
    std::function<bool(LogCallback)> ensure_ffprobe;
    std::function<std::unique_ptr<SplashScreen>(QWidget* parent, const std::string& title,
                                                const std::string& message)>
        make_splash;
    // Ends the process at once with the status. Must not return.
    std::function<void(int status)> exit_program;
    // Replaces the process with a new run of the program. Must not return, except by throwing.
    std::function<void()> restart_program;
    // The start's blocking pauses on the UI thread (the splash's half second, the tenth before
    // it closes): a sleep.
    std::function<void(std::chrono::milliseconds)> pause;

    static StartupActions real();
};

// The actions in force: the real ones, or those of the innermost ScopedStartupActions.
const StartupActions& startup_actions();

// Ends the process at once with `status`: output is flushed, nothing else runs.
[[noreturn]] void exit_program_now(int status);

// Replaces the actions in force for its lifetime. Empty members keep the real action.
class ScopedStartupActions {
public:
    explicit ScopedStartupActions(StartupActions actions);
    ~ScopedStartupActions();
    ScopedStartupActions(const ScopedStartupActions&) = delete;
    ScopedStartupActions& operator=(const ScopedStartupActions&) = delete;

private:
    std::unique_ptr<StartupActions> previous_;
};

}  // namespace tarnwick
