#include "app/preview/timeline_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/preview/time_label.h"

namespace tarnwick {

namespace {

constexpr int kRulerHeight = 18;
constexpr int kKeptStripHeight = 10;
constexpr double kFloorDb = -66.0;     // the bottom of the loudness scale
constexpr double kShortestView = 0.5;  // seconds across the widget at the closest zoom
constexpr double kFullScale = 32767.0;

const QColor kBackground(30, 34, 39);
const QColor kRulerText(190, 196, 204);
const QColor kGrid(58, 64, 72);
const QColor kPeak(86, 146, 214);
const QColor kRms(44, 92, 150);
const QColor kLabelBack(30, 34, 39, 200);
const QColor kRemoved(215, 70, 70, 90);
const QColor kRemovedEdge(150, 62, 66);
const QColor kKept(80, 190, 110);
const QColor kThreshold(250, 200, 70);
const QColor kHover(255, 255, 255, 120);

// The kept and removed stretches of a plan in input order, removed ones included.
struct Span {
    double start;
    double end;
    bool kept;
};

// `from` moved towards `to` by weight / 256, channel by channel (opaque colours).
QRgb mixed(QRgb from, QRgb to, int weight) {
    if (weight >= 256)
        return to;
    QRgb result = 0;
    for (int shift : {24, 16, 8, 0}) {
        const int a = static_cast<int>((from >> shift) & 0xff);
        const int b = static_cast<int>((to >> shift) & 0xff);
        result |= static_cast<QRgb>(a + ((b - a) * weight >> 8)) << shift;
    }
    return result;
}

std::vector<Span> spans_of(const CutPlan& plan) {
    std::vector<Span> spans;
    double position = 0.0;
    for (const FrameSegment& segment : plan.frames.segments) {
        const double start = plan.frames.time_of(segment.first_frame);
        const double end = std::min(plan.frames.time_of(segment.end_frame), plan.input.duration);
        if (start > position)
            spans.push_back({position, start, false});
        spans.push_back({start, end, true});
        position = end;
    }
    if (position < plan.input.duration)
        spans.push_back({position, plan.input.duration, false});
    return spans;
}

}  // namespace

TimelineView::TimelineView(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TimelineView::set_analysis(const SoundAnalysis* analysis) {
    analysis_ = analysis;
    layer_key_ = LayerKey{};  // a new analysis may live where the last one did
    zoom_ = 1.0;
    view_start_ = 0.0;
    update();
    emit view_changed();
}

void TimelineView::set_plan(const CutPlan* plan, double threshold_db) {
    plan_ = plan;
    threshold_db_ = threshold_db;
    update();
}

double TimelineView::duration() const {
    if (plan_ != nullptr && plan_->input.duration > 0.0)
        return plan_->input.duration;
    if (analysis_ != nullptr)
        return std::max(analysis_->input.duration, analysis_->envelope.duration());
    return 0.0;
}

double TimelineView::view_span() const {
    return duration() / zoom_;
}

void TimelineView::set_view_start(double seconds) {
    view_start_ = seconds;
    clamp_view();
    update();
    emit view_changed();
}

void TimelineView::zoom_by(double factor, int anchor_x) {
    const double total = duration();
    if (total <= 0.0)
        return;
    const double anchor = time_at(anchor_x);
    const double closest = std::max(1.0, total / kShortestView);
    zoom_ = std::clamp(zoom_ * factor, 1.0, closest);
    const QRect plot = plot_rect();
    const double fraction =
        plot.width() > 0 ? static_cast<double>(anchor_x - plot.left()) / plot.width() : 0.0;
    view_start_ = anchor - fraction * view_span();
    clamp_view();
    update();
    emit view_changed();
}

void TimelineView::zoom_to_fit() {
    zoom_ = 1.0;
    view_start_ = 0.0;
    update();
    emit view_changed();
}

void TimelineView::clamp_view() {
    view_start_ = std::clamp(view_start_, 0.0, std::max(0.0, duration() - view_span()));
}

QRect TimelineView::plot_rect() const {
    return QRect(0, kRulerHeight, width(), std::max(1, height() - kRulerHeight - kKeptStripHeight));
}

double TimelineView::time_at(int x) const {
    const QRect plot = plot_rect();
    return view_start_ + (x - plot.left()) * view_span() / std::max(1, plot.width());
}

int TimelineView::x_of(double seconds) const {
    const QRect plot = plot_rect();
    const double span = view_span();
    if (span <= 0.0)
        return plot.left();
    return plot.left() +
           static_cast<int>(std::floor((seconds - view_start_) / span * plot.width()));
}

int TimelineView::y_of_level(double level) const {
    const QRect plot = plot_rect();
    const double db = level > 0.0 ? 20.0 * std::log10(level / kFullScale) : kFloorDb;
    const double fraction = std::clamp(db / kFloorDb, 0.0, 1.0);  // 0 at full scale
    return plot.top() + static_cast<int>(std::lround(fraction * (plot.height() - 1)));
}

QString TimelineView::span_text_at(int x) const {
    if (plan_ == nullptr)
        return {};
    const double t = time_at(x);
    if (t < 0.0 || t > plan_->input.duration)
        return {};
    for (const Span& span : spans_of(*plan_)) {
        if (t >= span.start && t < span.end) {
            return QString::fromStdString(std::string(span.kept ? "Kept " : "Removed ") +
                                          time_label(span.start) + " – " + time_label(span.end) +
                                          " (" + time_label(span.end - span.start) + ")");
        }
    }
    return {};
}

QSize TimelineView::sizeHint() const {
    return {720, 190};
}

QSize TimelineView::minimumSizeHint() const {
    return {240, 110};
}

void TimelineView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (duration() <= 0.0) {
        painter.fillRect(rect(), kBackground);
        return;
    }
    update_layers();
    compose_frame();
    painter.drawImage(0, 0, frame_);
    const QRect plot = plot_rect();
    draw_threshold(painter, plot);
    if (hover_x_ >= plot.left() && hover_x_ <= plot.right()) {
        painter.setPen(kHover);
        painter.drawLine(hover_x_, plot.top(), hover_x_, height());
    }
}

void TimelineView::update_layers() {
    const LayerKey key{analysis_, view_start_, view_span(), size(), devicePixelRatioF()};
    if (key == layer_key_ && !layer_.isNull())
        return;
    layer_ = QImage(size() * key.pixel_ratio, QImage::Format_ARGB32_Premultiplied);
    layer_.setDevicePixelRatio(key.pixel_ratio);
    layer_.fill(kBackground);
    {
        QPainter painter(&layer_);
        painter.setFont(font());
        const QRect plot = plot_rect();
        draw_ruler(painter, plot);
        draw_sound(painter, plot);
        // The loudness scale, over the sound so that it stays readable.
        for (int db = -20; db > kFloorDb; db -= 20) {
            const int y = y_of_level(std::pow(10.0, db / 20.0) * kFullScale);
            painter.setPen(QColor(255, 255, 255, 40));
            painter.drawLine(plot.left(), y, plot.right(), y);
            painter.setPen(kRulerText);
            painter.drawText(QRect(plot.left() + 3, y - 14, 60, 13),
                             Qt::AlignLeft | Qt::AlignBottom, QString("%1 dB").arg(db));
        }
    }
    removed_layer_ = layer_.copy();
    {
        QPainter painter(&removed_layer_);
        painter.fillRect(plot_rect(), kRemoved);
    }
    layer_key_ = key;
}

void TimelineView::compose_frame() {
    if (frame_.size() != layer_.size())
        frame_ = QImage(layer_.size(), QImage::Format_ARGB32_Premultiplied);
    frame_.setDevicePixelRatio(layer_.devicePixelRatio());
    const qreal ratio = layer_.devicePixelRatio();
    const QRect plot = plot_rect();
    const int left = static_cast<int>(plot.left() * ratio);
    const int width = std::min(frame_.width() - left, static_cast<int>(plot.width() * ratio));
    const int top = static_cast<int>(plot.top() * ratio);
    const int bottom = std::min(frame_.height(), static_cast<int>((plot.bottom() + 1) * ratio));

    // How much of each pixel column the cut removes and keeps. A long input puts several spans
    // into one column, which is then shaded by its share.
    std::vector<float> removed(std::max(0, width), 0.0f);
    std::vector<float> kept(std::max(0, width), 0.0f);
    std::vector<std::pair<int, int>> edges;  // removed spans wide enough to show their ends
    if (plan_ != nullptr && width > 0) {
        const double pixels_per_second = width / view_span();
        for (const Span& span : spans_of(*plan_)) {
            const double from = std::max(0.0, (span.start - view_start_) * pixels_per_second);
            const double to = std::min<double>(width, (span.end - view_start_) * pixels_per_second);
            if (to <= from)
                continue;
            std::vector<float>& share = span.kept ? kept : removed;
            for (int x = static_cast<int>(from); x < width && x < to; ++x)
                share[x] +=
                    static_cast<float>(std::min<double>(x + 1, to) - std::max<double>(x, from));
            if (!span.kept && to - from >= 4.0 * ratio)
                edges.push_back({static_cast<int>(from), static_cast<int>(to) - 1});
        }
    }
    // A cut narrower than a pixel still shows, fainter.
    auto weight = [](float share) {
        return share <= 0.0f ? 0 : static_cast<int>(256 * std::max(0.45f, std::min(1.0f, share)));
    };
    std::vector<int> mix(std::max(0, width));
    for (int x = 0; x < width; ++x)
        mix[x] = weight(removed[x]);

    const QRgb edge = kRemovedEdge.rgba();
    for (int y = 0; y < frame_.height(); ++y) {
        const auto* plain = reinterpret_cast<const QRgb*>(layer_.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(frame_.scanLine(y));
        std::copy(plain, plain + frame_.width(), out);
        if (y < top || y >= bottom)
            continue;
        const auto* tinted = reinterpret_cast<const QRgb*>(removed_layer_.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            if (const int a = mix[x]; a > 0)
                out[left + x] = mixed(plain[left + x], tinted[left + x], a);
        }
        // The ends of the removed spans.
        for (const auto& [first, last] : edges) {
            out[left + first] = edge;
            out[left + last] = edge;
        }
    }

    // The kept segments along the bottom.
    const int strip_top = std::min(frame_.height(), static_cast<int>((plot.bottom() + 3) * ratio));
    const int strip_bottom = static_cast<int>((height() - 1) * ratio);
    const QRgb background = kBackground.rgba();
    const QRgb green = kKept.rgba();
    for (int y = strip_top; y < strip_bottom; ++y) {
        auto* out = reinterpret_cast<QRgb*>(frame_.scanLine(y));
        for (int x = 0; x < width; ++x) {
            if (const int a = weight(kept[x]); a > 0)
                out[left + x] = mixed(background, green, a);
        }
    }
}

void TimelineView::draw_ruler(QPainter& painter, const QRect& plot) const {
    static const double steps[] = {0.1, 0.2, 0.5, 1,   2,   5,   10,   15,
                                   30,  60,  120, 300, 600, 900, 1800, 3600};
    const double span = view_span();
    double step = steps[std::size(steps) - 1];
    for (double candidate : steps) {
        if (candidate / span * plot.width() >= 80.0) {
            step = candidate;
            break;
        }
    }
    QFont font = painter.font();
    font.setPointSizeF(std::max(6.0, font.pointSizeF() - 1.0));
    painter.setFont(font);
    const double first = std::ceil(view_start_ / step) * step;
    for (double t = first; t <= view_start_ + span + 1e-9; t += step) {
        const int x = x_of(t);
        painter.setPen(kGrid);
        painter.drawLine(x, plot.top(), x, plot.bottom());
        painter.setPen(kRulerText);
        painter.drawText(QRect(x + 3, 0, 120, kRulerHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdString(clock_label(t, step < 1.0)));
    }
}

void TimelineView::draw_sound(QPainter& painter, const QRect& plot) const {
    if (analysis_ == nullptr)
        return;
    const SoundEnvelope& envelope = analysis_->envelope;
    const std::size_t blocks = envelope.block_count();
    if (blocks == 0 || envelope.sample_rate() <= 0)
        return;
    // The block that holds time t: blocks start at the first sample's time.
    const double blocks_per_second =
        static_cast<double>(envelope.sample_rate()) / SoundEnvelope::kBlock;
    const double first_time = static_cast<double>(analysis_->first_tick) / envelope.sample_rate();
    auto block_at = [&](double t) {
        return static_cast<long long>(std::floor((t - first_time) * blocks_per_second));
    };
    const int bottom = plot.bottom();
    QVector<QLine> peaks;
    QVector<QLine> levels;
    peaks.reserve(plot.width());
    levels.reserve(plot.width());
    for (int x = plot.left(); x <= plot.right(); ++x) {
        long long from = std::max(0LL, block_at(time_at(x)));
        long long to = std::min(static_cast<long long>(blocks), block_at(time_at(x + 1)) + 1);
        if (from >= static_cast<long long>(blocks) || to <= 0)
            continue;
        to = std::max(to, from + 1);
        std::uint16_t peak = 0;
        std::uint16_t rms = 0;
        for (long long b = from; b < to; ++b) {
            peak = std::max(peak, envelope.peak(static_cast<std::size_t>(b)));
            rms = std::max(rms, envelope.rms(static_cast<std::size_t>(b)));
        }
        peaks.append(QLine(x, bottom, x, y_of_level(peak)));
        levels.append(QLine(x, bottom, x, y_of_level(rms)));
    }
    painter.setPen(kPeak);
    painter.drawLines(peaks);
    painter.setPen(kRms);
    painter.drawLines(levels);
}

void TimelineView::draw_threshold(QPainter& painter, const QRect& plot) const {
    // A sample is silent below the detector's level.
    const int y = y_of_level(std::pow(10.0, threshold_db_ / 20.0) * kFullScale);
    painter.setPen(QPen(kThreshold, 1, Qt::DashLine));
    painter.drawLine(plot.left(), y, plot.right(), y);
    const QString label = QString("threshold %1 dB").arg(threshold_db_, 0, 'f', 1);
    const QRect box =
        painter.fontMetrics()
            .boundingRect(label)
            .adjusted(-4, -1, 4, 1)
            .translated(plot.right() - painter.fontMetrics().horizontalAdvance(label) - 8,
                        y - painter.fontMetrics().descent() - 3);
    painter.fillRect(box, kLabelBack);
    painter.setPen(kThreshold);
    painter.drawText(box, Qt::AlignCenter, label);
}

void TimelineView::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    const int x = static_cast<int>(event->position().x());
    if (event->modifiers() & Qt::ControlModifier) {
        zoom_by(std::pow(1.25, delta.y() / 120.0), x);
    } else {
        const int steps = delta.x() != 0 ? delta.x() : delta.y();
        set_view_start(view_start_ - steps / 120.0 * view_span() * 0.1);
    }
    event->accept();
}

void TimelineView::mouseMoveEvent(QMouseEvent* event) {
    hover_x_ = static_cast<int>(event->position().x());
    update();
    const QString text = span_text_at(hover_x_);
    if (text.isEmpty()) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(event->globalPosition().toPoint(), text, this);
    }
}

void TimelineView::leaveEvent(QEvent*) {
    hover_x_ = -1;
    update();
}

void TimelineView::resizeEvent(QResizeEvent*) {
    clamp_view();
}

}  // namespace tarnwick
