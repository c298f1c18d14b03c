#include <QApplication>
#include <iostream>
#include <string>

#include "app/simple_gui.h"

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
