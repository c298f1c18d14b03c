#pragma once

#include <QLabel>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <string>

#include "app/indeterminate_bar.h"

namespace tarnwick {

// Where the splash's top-left corner goes on a screen of the given size: the 400 x 300 window
// centred, each offset rounded toward minus infinity (a screen 399 pixels wide gives x = -1).
QPoint splash_origin(QSize screen);

// The small borderless window that shows the product name, a status message and a moving bar
// while the program starts.
class SplashScreen {
public:
    static constexpr int width = 400;
    static constexpr int height = 300;

    // Builds, places, shows and draws the splash; throws std::runtime_error when there is no
    // screen to show it on.
    SplashScreen(QWidget* parent, const std::string& title, const std::string& message);
    // Destroys the window if it is still there (without showing the parent).
    ~SplashScreen();
    SplashScreen(const SplashScreen&) = delete;
    SplashScreen& operator=(const SplashScreen&) = delete;

    void position_splash();
    void create_ui(const std::string& message);
    void update_message(const std::string& new_message);
    void lower_for_dialog();
    void raise_again();
    void destroy();

    // Whether the window currently asks to be kept above other windows.
    bool is_on_top() const;

    QPointer<QWidget> splash;  // owned by `parent` in Qt's object tree; destroyed here
    QWidget* parent = nullptr;
    QPointer<QLabel> loading_label;
    QPointer<IndeterminateBar> progress;

private:
    void set_on_top(bool on_top);
};

}  // namespace tarnwick
