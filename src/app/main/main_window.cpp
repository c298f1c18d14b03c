#include "app/main/main_window.h"

#include <QCloseEvent>

namespace tarnwick {

MainWindow::MainWindow() = default;

MainWindow::~MainWindow() {
    if (on_destroy) {
        on_destroy();
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!on_close_request) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    on_close_request();
}

}  // namespace tarnwick
