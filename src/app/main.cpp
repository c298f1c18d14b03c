#include <QApplication>
#include <clocale>
#include <iostream>
#include <string>

#include "app/command_line_file.h"
#include "app/simple_gui.h"
#include "app/stop_signals.h"
#include "platform/standard_input.h"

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

    // The window reads no input; the tools inherit this one (see detach_standard_input).
    tarnwick::platform::detach_standard_input();
    QApplication app(argc, argv);
    // Qt takes the C locale from the environment; numbers on tool command lines and in the
    // tools' output must keep their decimal point.
    std::setlocale(LC_NUMERIC, "C");

    tarnwick::SimpleGUI gui;
    if (gui.start_failed()) {
        return 0;
    }
    // A video named on the command line ("Open with" in a file manager) is the input, as if it
    // had been chosen with "Browse".
    if (const QString file = tarnwick::file_from_arguments(QCoreApplication::arguments());
        !file.isEmpty()) {
        gui.take_input(file);
    }
    tarnwick::StopSignals stop(gui);
    gui.run();
    // A run still winding down removes its files before the program ends.
    gui.finish_outstanding_runs(std::chrono::milliseconds(2000));
    return stop.exit_status();
}
