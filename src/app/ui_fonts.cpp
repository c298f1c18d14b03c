#include "app/ui_fonts.h"

#include <QFontMetrics>
#include <QLayout>
#include <QWidget>

namespace tarnwick {

QFont requested_font(const QString& family, int point_size, bool bold, QFont::StyleHint hint) {
    QFont font(family, point_size, bold ? QFont::Bold : QFont::Normal);
    font.setStyleHint(hint);
    return font;
}

int width_in_chars(const QWidget* widget, int chars) {
    const QFontMetrics metrics(widget->font());
    return chars * metrics.horizontalAdvance(QLatin1Char('0')) + 16;
}

void flush_layout(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    window->ensurePolished();
    if (window->layout() != nullptr) {
        window->layout()->activate();
    }
    if (window->isVisible()) {
        window->repaint();
    }
}

}  // namespace tarnwick
