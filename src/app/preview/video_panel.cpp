/*
 * Keeps a picture, a removed flag and a note, and paints them in layers. The setters only store
 * state and schedule a repaint; paintEvent then redraws everything from that state, so they can be
 * called in any order.
 */
#include "app/preview/video_panel.h"

#include <QPainter>

namespace tarnwick {

namespace {

const QColor kGround(16, 18, 21);
const QColor kRemovedFrame(215, 70, 70);
const QColor kNoteText(200, 204, 210);

}  // namespace

VideoPanel::VideoPanel(QWidget* parent) : QWidget(parent) {
    // Qt no longer clears the background, so paintEvent must cover every pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void VideoPanel::set_picture(const QImage& picture) {
    picture_ = picture;
    update();
}

void VideoPanel::set_removed(bool removed) {
    if (removed == removed_)
        return;
    removed_ = removed;
    update();
}

void VideoPanel::set_note(const QString& note) {
    if (note == note_)
        return;
    note_ = note;
    update();
}

QSize VideoPanel::sizeHint() const {
    return {384, 216};
}

QSize VideoPanel::minimumSizeHint() const {
    return {192, 108};
}

void VideoPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kGround);
    if (!picture_.isNull()) {
        // A 1920x1080 picture in a 384x300 panel becomes 384x216 and starts at y = 42, leaving
        // equal bands of ground above and below.
        const QSize fitted = picture_.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                           fitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, picture_);
    }
    if (removed_) {
        painter.setPen(QPen(kRemovedFrame, 4));
        // The 4-pixel pen straddles the rectangle's edge; the inset of 2 keeps its outer half
        // inside the widget.
        painter.drawRect(rect().adjusted(2, 2, -2, -2));
        const QRect badge(8, 8, 84, 20);
        painter.fillRect(badge, kRemovedFrame);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, "Removed");
    }
    if (!note_.isEmpty()) {
        // Drawn last, so it covers picture and frame; 22 pixels high, ending 8 above the bottom.
        const QRect box = rect().adjusted(8, height() - 30, -8, -8);
        painter.fillRect(box, QColor(0, 0, 0, 170));
        painter.setPen(kNoteText);
        painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, note_);
    }
}

}  // namespace tarnwick
