#pragma once

#include <QMainWindow>
#include <functional>

class QCloseEvent;

namespace tarnwick {

// The application's main window. A close request from the window manager goes to
// `on_close_request` when one is installed (the window then stays unless that handler destroys
// it); `on_destroy` runs first thing when the window is destroyed.
class MainWindow : public QMainWindow {
public:
    MainWindow();
    ~MainWindow() override;

    std::function<void()> on_close_request;
    std::function<void()> on_destroy;

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace tarnwick
