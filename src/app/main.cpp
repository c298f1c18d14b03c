#include <QApplication>
#include <iostream>
#include <string>

#include "app/simple_gui.h"

#if defined(__SANITIZE_ADDRESS__)
// In sanitizer builds: fontconfig and D-Bus keep their caches until the process ends, which the
// leak checker would otherwise report as leaks of this program.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
#endif

int main(int argc, char** argv) {
    const std::string rule(50, '=');
    std::cout << rule << "\n"
              << "Tarnwick"
              << "\n"
              << rule << "\n"
              << "\n"
              << std::flush;

    QApplication app(argc, argv);
    tarnwick::SimpleGUI gui;
    if (!gui.start_failed()) {
        gui.run();
    }
    return 0;
}
