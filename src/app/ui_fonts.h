#pragma once

#include <QFont>
#include <QString>

class QWidget;

namespace tarnwick {

// A font by family name and point size; where the family is missing the toolkit substitutes one
// of the same kind.
QFont requested_font(const QString& family, int point_size, bool bold = false,
                     QFont::StyleHint hint = QFont::SansSerif);

// The width of `chars` average characters of the widget's font, plus the widget's own padding.
int width_in_chars(const QWidget* widget, int chars);

// Runs the pending geometry and drawing work of a window.
void flush_layout(QWidget* window);

}  // namespace tarnwick
