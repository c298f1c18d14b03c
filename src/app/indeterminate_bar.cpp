#include "app/indeterminate_bar.h"

#include <QPainter>
#include <QStyleOptionProgressBar>
#include <algorithm>

namespace tarnwick {

IndeterminateBar::IndeterminateBar(QWidget* parent) : QProgressBar(parent) {
    // A determinate range, so that the style draws no busy animation of its own: the block is
    // painted here and moved by our timer.
    setRange(0, 1);
    setValue(0);
    setTextVisible(false);
    timer_.setInterval(step_interval_ms);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { step(); });
}

void IndeterminateBar::start() {
    timer_.start();
}

void IndeterminateBar::stop() {
    timer_.stop();
}

void IndeterminateBar::step() {
    position_ += direction_;
    if (position_ >= steps_per_sweep) {
        position_ = steps_per_sweep;
        direction_ = -1;
    } else if (position_ <= 0) {
        position_ = 0;
        direction_ = 1;
    }
    update();
}

void IndeterminateBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionProgressBar groove;
    initStyleOption(&groove);
    style()->drawControl(QStyle::CE_ProgressBarGroove, &groove, &painter, this);

    // The block is a fifth of the groove, drawn with the style's own chunk.
    const QRect inner = style()->subElementRect(QStyle::SE_ProgressBarContents, &groove, this);
    const int block_width = std::max(1, inner.width() / 5);
    const int travel = inner.width() - block_width;
    const int left = inner.left() + travel * position_ / steps_per_sweep;

    QStyleOptionProgressBar block = groove;
    block.rect = QRect(left, inner.top(), block_width, inner.height());
    block.minimum = 0;
    block.maximum = 1;
    block.progress = 1;
    style()->drawControl(QStyle::CE_ProgressBarContents, &block, &painter, this);
}

}  // namespace tarnwick
