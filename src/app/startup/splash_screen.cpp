/*
 * Shows a fixed-size dark window while the start-up work occupies the UI thread. The constructor
 * places the window, fills it and shows it; the methods that change it later process events
 * themselves, so that the change is drawn without waiting for the main event loop. The window
 * belongs to the parent's object tree and may vanish before this object, so it is held in a
 * guarded pointer that later calls test. Staying above other windows is a flag that set_on_top
 * switches: on from placement, off for a dialog, and on again briefly afterwards.
 */
#include "app/startup/splash_screen.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <stdexcept>

#include "app/simple_gui.h"
#include "app/ui_fonts.h"

namespace tarnwick {

namespace {

const QColor background_colour("#2b2b2b");

QLabel* make_label(QWidget* parent, const QString& text, const QFont& font, const QColor& colour) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label->setWordWrap(false);
    // Take the full width of the window whatever the text is: a long message stays centred and
    // is cut off at both sides instead of widening the window.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, background_colour);
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    // Without this a child widget leaves its background to the parent, and the Window colour set
    // above would not be painted.
    label->setAutoFillBackground(true);
    return label;
}

}  // namespace

// A 1920 x 1080 screen gives (760, 390). The result is relative to the screen, so the caller adds
// the screen's own corner.
QPoint splash_origin(QSize screen) {
    const WindowOrigin origin =
        centered_origin(screen.width(), screen.height(), SplashScreen::width, SplashScreen::height);
    return {origin.x, origin.y};
}

SplashScreen::SplashScreen(QWidget* parent_window, const std::string& title,
                           const std::string& message)
    : parent(parent_window) {
    // Qt::Window makes this a top-level window although it has a parent; the parent still owns it
    // and deletes it along with its other children.
    splash = new QWidget(parent, Qt::Window | Qt::FramelessWindowHint);
    try {
        splash->setWindowTitle(QString::fromStdString(title));
        position_splash();
        create_ui(message);
        splash->show();
        QCoreApplication::processEvents();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the window is
        // deleted here; otherwise it would stay behind as the parent's child.
        delete splash;
        throw;
    }
}

SplashScreen::~SplashScreen() {
    delete splash;
}

void SplashScreen::position_splash() {
    QScreen* screen = parent != nullptr && parent->screen() != nullptr
                          ? parent->screen()
                          : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        throw std::runtime_error("no screen to show the splash screen on");
    }
    // Screens share one coordinate system, so the corner matters: on a 1920 x 1080 screen that
    // begins at x = 1920, the splash goes to x = 1920 + 760 = 2680.
    const QRect area = screen->geometry();
    const QPoint origin = area.topLeft() + splash_origin(area.size());
    splash->setFixedSize(width, height);
    splash->move(origin);
    set_on_top(true);
}

void SplashScreen::create_ui(const std::string& message) {
    QPalette palette = splash->palette();
    palette.setColor(QPalette::Window, background_colour);
    splash->setPalette(palette);
    splash->setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(splash);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    const QFont title_font = requested_font("Arial", 18, true);
    layout->addSpacing(40);
    layout->addWidget(
        make_label(splash, QString::fromUtf8("🎬 Tarnwick"), title_font, QColor("white")));
    layout->addSpacing(20);

    layout->addWidget(make_label(splash, "Professional Silence Detection Tool",
                                 requested_font("Arial", 10), QColor("#cccccc")));
    layout->addSpacing(40);

    loading_label = make_label(splash, QString::fromStdString(message), requested_font("Arial", 10),
                               QColor("#4CAF50"));
    layout->addWidget(loading_label);

    progress = new IndeterminateBar(splash);
    // The bar keeps the application's own look rather than the splash's dark background.
    progress->setPalette(QApplication::palette());
    // Leaves 50 pixels on each side of the 400 pixel window.
    progress->setFixedWidth(300);
    layout->addSpacing(20);
    layout->addWidget(progress, 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    progress->start();

    // Takes up whatever height is left, which keeps the last line at the bottom edge whatever
    // heights the fonts give the labels above.
    layout->addStretch(1);
    layout->addSpacing(10);
    layout->addWidget(make_label(splash, "Removes the quiet parts, keeps the rest",
                                 requested_font("Arial", 8), QColor("#888888")));
    layout->addSpacing(10);
}

// Once the window is gone the label pointer is null and the text is dropped, so progress messages
// may still arrive after destroy.
void SplashScreen::update_message(const std::string& new_message) {
    if (loading_label) {
        loading_label->setText(QString::fromStdString(new_message));
    }
    QCoreApplication::processEvents();
}

// The splash stays visible but gives up its place above other windows, so that a dialog is not
// covered by it. raise_again is the counterpart.
void SplashScreen::lower_for_dialog() {
    set_on_top(false);
    QCoreApplication::processEvents();
}

// Brings the splash to the front for about 100 ms and then lets other windows cover it again. The
// flag is dropped by a timer, so that happens only once events are processed after the delay.
void SplashScreen::raise_again() {
    set_on_top(true);
    QCoreApplication::processEvents();
    if (splash) {
        // Tied to the window: if the splash is gone when it falls due, the callback never runs.
        QTimer::singleShot(100, splash.data(), [this] { set_on_top(false); });
    }
}

// Stops the bar, brings the parent back and deletes the window. The first two steps catch their
// own errors, so neither can keep the window from being removed. The SplashScreen object itself
// remains, with null pointers to its widgets.
void SplashScreen::destroy() {
    try {
        if (progress) {
            progress->stop();
        }
    } catch (...) {
    }
    try {
        if (parent != nullptr) {
            // Clears only the minimised bit, so a maximised parent stays maximised, and does so
            // before show() so that the window does not come back as an icon.
            parent->setWindowState(parent->windowState() & ~Qt::WindowMinimized);
            parent->show();
        }
    } catch (...) {
    }
    // Deleting through the guarded pointer makes a second destroy (or a window that is gone
    // already) a no-op.
    delete splash;
}

bool SplashScreen::is_on_top() const {
    return splash && splash->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void SplashScreen::set_on_top(bool on_top) {
    if (!splash) {
        return;
    }
    Qt::WindowFlags flags = splash->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, on_top);
    // Leaves the window system alone when nothing changes, for instance when the timer of
    // raise_again fires after lower_for_dialog.
    if (flags == splash->windowFlags()) {
        return;
    }
    if (QWindow* window = splash->windowHandle()) {
        // Telling the native window directly keeps it mapped where it is; QWidget's own
        // setWindowFlags would re-create the window and hide it.
        splash->overrideWindowFlags(flags);
        // overrideWindowFlags changes only the widget's own record, which is_on_top reads, so the
        // native window has to be told separately. Both must get the same flags.
        window->setFlags(flags);
    } else {
        // Without a native window, as when the constructor places the splash before showing it,
        // there is nothing to re-create and the ordinary setter is enough.
        splash->setWindowFlags(flags);
    }
}

}  // namespace tarnwick
