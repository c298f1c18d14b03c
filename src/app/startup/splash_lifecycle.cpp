// The application's side of the splash screen: making it at start-up and closing it.
#include <QCoreApplication>
#include <chrono>
#include <exception>
#include <iostream>

#include "app/main/main_window.h"
#include "app/simple_gui.h"
#include "app/startup/splash_screen.h"
#include "app/startup/startup_actions.h"
#include "app/ui_fonts.h"

namespace tarnwick {

void SplashScreenDeleter::operator()(SplashScreen* splash) const {
    delete splash;
}

void SimpleGUI::show_splash_screen() {
    // The splash is optional: a failure to make it is printed and the start goes on without one,
    // so other code has to allow for splash_screen being empty.
    try {
        QWidget* parent = root.data();
        // make_splash returns a pointer with the default deleter, so ownership is released and
        // handed over to the one that uses SplashScreenDeleter.
        splash_screen.reset(
            startup_actions().make_splash(parent, "Tarnwick", "Loading program...").release());
        if (splash_screen) {
            // The pause blocks the UI thread, so pending events, painting among them, are handled
            // first.
            QCoreApplication::processEvents();
            startup_actions().pause(std::chrono::milliseconds(500));
        }
    } catch (const std::exception& error) {
        std::cout << "Error creating splash screen: " << error.what() << std::endl;
    } catch (...) {
        std::cout << "Error creating splash screen: unknown error" << std::endl;
    }
}

void SimpleGUI::close_splash_screen() {
    // Makes a second call, or a call after a failed show_splash_screen, do nothing.
    if (!splash_screen) {
        return;
    }
    try {
        startup_actions().pause(std::chrono::milliseconds(100));
        delete splash_screen->splash;
        // With its window gone, destroy only shows the main window again.
        splash_screen->destroy();
        splash_screen.reset();
        flush_layout(root.data());
    } catch (const std::exception& error) {
        std::cout << "Error closing splash screen: " << error.what() << std::endl;
        // The exception may come from flush_layout, when the object is already gone, hence the
        // check. Deleting the window again does no harm, since its guarded pointer is null by
        // then.
        if (splash_screen) {
            delete splash_screen->splash;
        }
        splash_screen.reset();
    }
}

}  // namespace tarnwick
