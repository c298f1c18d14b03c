// Stand-ins for the splash screen and the start-up tool check until they are written.
#include "app/simple_gui.h"

namespace tarnwick {

void SplashScreenDeleter::operator()(SplashScreen*) const {}

void SimpleGUI::show_splash_screen() {}

bool SimpleGUI::check_ffmpeg_on_startup() {
    return true;
}

void SimpleGUI::show_manual_instructions(bool, bool) {}

void SimpleGUI::log_during_download(const std::string& message) {
    log(message);
}

void SimpleGUI::close_splash_screen() {}

}  // namespace tarnwick
