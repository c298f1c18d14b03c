#include <QApplication>
#include <clocale>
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
    // The toolkit takes the user's locale; numbers written for ffmpeg (filter scripts, seek
    // times) need a decimal point whatever it is.
    std::setlocale(LC_NUMERIC, "C");
    tarnwick::SimpleGUI gui;
    if (!gui.start_failed()) {
        gui.run();
    }
    return 0;
}
