/*
 * Holds the single table of functions through which the start sequence reaches the tools, the
 * splash and the ways to end the process. The table is filled with the real actions on first use,
 * and startup_actions() hands out a read-only reference to it. ScopedStartupActions replaces the
 * whole table and puts the saved one back when it ends, so nested scopes must end in reverse
 * order. No lock guards the table: a swap must not overlap with a use on another thread.
 */
#include "app/startup/startup_actions.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "app/startup/splash_screen.h"
#include "platform/program_restart.h"
#include "tools/ffmpeg_manager.h"

namespace tarnwick {

namespace {

// Being local to the function, the table is built at the first call and does not depend on the
// order in which static objects are initialised.
StartupActions& actions_in_force() {
    static StartupActions actions = StartupActions::real();
    return actions;
}

}  // namespace

StartupActions StartupActions::real() {
    StartupActions actions;
    actions.check_ffmpeg = [] { return FFmpegManager::check_ffmpeg(); };
    actions.get_ffmpeg_path = [] { return FFmpegManager::get_ffmpeg_path(); };
    actions.get_install_dir = [] { return FFmpegManager::get_install_dir(); };
    actions.download_ffmpeg = [](LogCallback sink) {
        return FFmpegManager::download_ffmpeg(std::move(sink));
    };
    actions.ensure_ffprobe = [](LogCallback sink) {
        return FFmpegManager::ensure_ffprobe(std::move(sink));
    };
    actions.make_splash = [](QWidget* parent, const std::string& title,
                             const std::string& message) {
        return std::make_unique<SplashScreen>(parent, title, message);
    };
    actions.exit_program = [](int status) { exit_program_now(status); };
    actions.restart_program = [] { platform::restart_program(); };
    actions.pause = [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); };
    return actions;
}

const StartupActions& startup_actions() {
    return actions_in_force();
}

// std::_Exit need not flush anything, so buffered output is written out here, the C++ streams
// first because they may pass their text on to the C streams that fflush(nullptr) then empties.
void exit_program_now(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // At once: no event loop, no destructors of the half-built application.
    std::_Exit(status);
}

// The initialiser copies the table in force before the body replaces it; the destructor depends on
// that copy.
ScopedStartupActions::ScopedStartupActions(StartupActions actions)
    : previous_(std::make_unique<StartupActions>(actions_in_force())) {
    const StartupActions real = StartupActions::real();
    // Gaps are filled from the real actions, not from an enclosing scope: an inner scope that sets
    // only pause gets the real check_ffmpeg even if the outer one had replaced it. Calling an
    // empty std::function would throw, so a new member of StartupActions needs a line here too.
    if (!actions.check_ffmpeg)
        actions.check_ffmpeg = real.check_ffmpeg;
    if (!actions.get_ffmpeg_path)
        actions.get_ffmpeg_path = real.get_ffmpeg_path;
    if (!actions.get_install_dir)
        actions.get_install_dir = real.get_install_dir;
    if (!actions.download_ffmpeg)
        actions.download_ffmpeg = real.download_ffmpeg;
    if (!actions.ensure_ffprobe)
        actions.ensure_ffprobe = real.ensure_ffprobe;
    if (!actions.make_splash)
        actions.make_splash = real.make_splash;
    if (!actions.exit_program)
        actions.exit_program = real.exit_program;
    if (!actions.restart_program)
        actions.restart_program = real.restart_program;
    if (!actions.pause)
        actions.pause = real.pause;
    actions_in_force() = std::move(actions);
}

ScopedStartupActions::~ScopedStartupActions() {
    actions_in_force() = std::move(*previous_);
}

}  // namespace tarnwick
