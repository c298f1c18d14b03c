#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QVBoxLayout>

#include "app/main/main_window.h"
#include "app/simple_gui.h"
#include "app/ui_fonts.h"

namespace tarnwick {

namespace {

const char* const kAboutText =
    "Tarnwick\n"
    "    Version: 1.0\n"
    "\n"
    "    FEATURES:\n"
    "    - Remove silence from videos automatically\n"
    "    - Support for multiple video formats\n"
    "    - Intelligent silence detection\n"
    "    - Padding to prevent word cutoff\n"
    "\n"
    "    This software uses FFmpeg under the LGPL license.\n"
    "    FFmpeg is a trademark of Fabrice Bellard, originator of the FFmpeg project.";

// Adds `widget` to a vertical stack with outer margins (left, top, right, bottom).
void stack(QVBoxLayout* layout, QWidget* widget, int left, int top, int right, int bottom,
           Qt::Alignment alignment = Qt::AlignHCenter, int stretch = 0) {
    auto* row = new QVBoxLayout;
    row->setContentsMargins(left, top, right, bottom);
    row->addWidget(widget, 0, alignment);
    layout->addLayout(row, stretch);
}

}  // namespace

void SimpleGUI::show_about() {
    // 1-3. A new window owned by the main window, fixed at 500 x 450.
    auto* about = new QDialog(root);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->setObjectName("about_window");
    about->setWindowTitle("About Tarnwick");
    about->setFixedSize(500, 450);

    // 4-5. Centred on the screen by halves.
    flush_layout(about);
    const int w = about->width();
    const int h = about->height();
    const QSize screen = about->screen()->geometry().size();
    const WindowOrigin origin = halves_origin(screen.width(), screen.height(), w, h);
    about->move(origin.x, origin.y);

    // 6. In front of the main window; no other window of the application takes input meanwhile.
    about->setWindowModality(Qt::ApplicationModal);

    // 7. Contents.
    auto* layout = new QVBoxLayout(about);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title = new QLabel("🎬 Tarnwick");
    title->setFont(requested_font("Arial", 14, true));
    stack(layout, title, 0, 15, 0, 10);

    auto* subtitle = new QLabel("Professional Video Processing Tool");
    subtitle->setFont(requested_font("Arial", 10));
    stack(layout, subtitle, 0, 0, 0, 15);

    auto* separator = new QFrame;
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    stack(layout, separator, 20, 5, 20, 5, {});

    auto* text_frame = new QFrame;
    auto* text_layout = new QVBoxLayout(text_frame);
    text_layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QPlainTextEdit;
    text->setObjectName("about_text");
    text->setFont(requested_font("Consolas", 9, false, QFont::Monospace));
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setWordWrapMode(QTextOption::WordWrap);
    text->setFrameShape(QFrame::NoFrame);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_layout->addWidget(text);
    stack(layout, text_frame, 20, 10, 20, 10, {}, 1);

    auto* note = new QLabel("Made with Qt and FFmpeg");
    note->setFont(requested_font("Arial", 8));
    stack(layout, note, 0, 5, 0, 10);

    auto* close_button = new QPushButton("Close");
    close_button->setMinimumWidth(width_in_chars(close_button, 10));
    close_button->setAutoDefault(false);
    QObject::connect(close_button, &QPushButton::clicked, about, &QWidget::close);
    stack(layout, close_button, 0, 0, 0, 15);

    // 8. The text, from its first character, then read-only.
    text->setPlainText(kAboutText);
    text->moveCursor(QTextCursor::Start);
    text->setReadOnly(true);

    // 9-10. Escape closes it (the dialog's own key binding: reject, and with it the window is
    // deleted); it takes the keyboard focus.

    about->show();
    about->activateWindow();
    about->setFocus(Qt::OtherFocusReason);
}

}  // namespace tarnwick
