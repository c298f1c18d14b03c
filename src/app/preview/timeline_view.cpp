/*
 * Draws a sound's envelope, the cut plan over it and the marks on a zoomable time axis, and turns
 * mouse, wheel and keys into signals or moves of the view. Painting has three stages: ruler and
 * sound are cached as images, the plan's shading is composed from them pixel by pixel, and marks,
 * labels, threshold and playhead are painted on top. Painting and hit tests share the same
 * conversions between pixels and time or level, which rest on view_start_, zoom_ and plot_rect().
 * The analysis and the plan are kept by pointer, so they must stay alive while they are set here.
 */
#include "app/preview/timeline_view.h"

#include <QKeyEvent>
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
constexpr int kKeptStripHeight = 16;
constexpr int kGrabDistance = 4;       // pixels from the threshold line that still take hold of it
// Quieter levels are drawn on the bottom row. Being negative, it turns a negative dB value into a
// fraction from 0 to 1 by division.
constexpr double kFloorDb = -66.0;     // the bottom of the loudness scale
constexpr double kShortestView = 0.5;  // seconds across the widget at the closest zoom
constexpr double kFullScale = 32767.0;

const QColor kBackground(30, 34, 39);
const QColor kRulerText(190, 196, 204);
const QColor kGrid(58, 64, 72);
const QColor kPeak(86, 146, 214);
const QColor kRms(44, 92, 150);
const QColor kLabelBack(30, 34, 39);  // opaque: a label reads the same over any shading
const QColor kRemoved(215, 70, 70, 90);
// Opaque, like kKept and kBackground: compose_frame writes these colours straight into a
// premultiplied image, where the plain rgba() of a translucent colour would be wrong.
const QColor kRemovedEdge(150, 62, 66);
const QColor kKept(80, 190, 110);
const QColor kThreshold(250, 200, 70);
const QColor kHover(255, 255, 255, 120);
const QColor kPlayhead(255, 255, 255);
const QColor kMargin(250, 200, 70, 48);
const QColor kMarginEdge(250, 200, 70, 150);
const QColor kShortPause(150, 170, 205, 120);
const QColor kShortPauseMark(150, 170, 205);
const QColor kKeptByHand(70, 200, 235);
const QColor kRemovedByHand(225, 85, 205);
const QColor kSelection(255, 255, 255, 40);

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
        // The sum stays between a and b, so no channel spills into its neighbour: 30 towards 100
        // at weight 128 gives 30 + (70 * 128 >> 8) = 65.
        result |= static_cast<QRgb>(a + ((b - a) * weight >> 8)) << shift;
    }
    return result;
}

// Walks the kept segments and fills the gaps before, between and after them with removed spans:
// segments at 2-4 s and 6-10 s of a 10 s input give removed 0-2, kept 2-4, removed 4-6, kept 6-10.
// The segments must be sorted and must not overlap. Without segments the whole input is one
// removed span.
std::vector<Span> spans_of(const CutPlan& plan) {
    std::vector<Span> spans;
    double position = 0.0;
    for (const FrameSegment& segment : plan.frames.segments) {
        const double start = plan.frames.time_of(segment.first_frame);
        // The end frame's time can lie past the end of the input; the cap keeps the span inside
        // it.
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
    // Without tracking, moves arrive only while a button is held, and the hover line, the cursor
    // and the tooltip would not follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the widget before a paint, so paintEvent has to cover all of it, with
    // the plain fill or with frame_.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Shows the whole input again; plan, marks, playhead and selection stay as they are. The cache
// compares the analysis by its address, so one that is changed in place needs this call to be
// drawn anew.
void TimelineView::set_analysis(const SoundAnalysis* analysis) {
    analysis_ = analysis;
    layer_key_ = LayerKey{};  // a new analysis may live where the last one did
    zoom_ = 1.0;
    view_start_ = 0.0;
    update();
    emit view_changed();
}

// Leaves the zoom and the cached sound alone, because the shading is composed at each paint. A
// positive duration of the plan takes precedence in duration().
void TimelineView::set_plan(const CutPlan* plan, double threshold_db) {
    plan_ = plan;
    threshold_db_ = threshold_db;
    update();
}

void TimelineView::set_marks(Spans margins, Spans short_pauses, std::vector<EditMark> edits) {
    margins_ = std::move(margins);
    short_pauses_ = std::move(short_pauses);
    edits_ = std::move(edits);
    update();
}

void TimelineView::set_playhead(double seconds) {
    // Spares a repaint when the same time is set again. A negative time hides the playhead.
    if (seconds == playhead_)
        return;
    playhead_ = seconds;
    update();
}

// Turns the page only when zoomed in and the time has left the view. With 10 s in view from 0, a
// time of 10.2 s moves the start to 9.2 s; near the end of the input the clamp stops it earlier.
void TimelineView::follow(double seconds) {
    const double span = view_span();
    if (zoom_ <= 1.0 || (seconds >= view_start_ && seconds <= view_start_ + span))
        return;
    // A page on, with the playhead near the left edge, as editors turn pages.
    set_view_start(seconds - span * 0.1);
}

// Signals even when the selection is unchanged or cleared. The two times may come in either order,
// as draw_marks sorts them.
void TimelineView::set_selection(std::optional<std::pair<double, double>> selection) {
    selection_ = selection;
    update();
    emit selection_changed();
}

// Without a usable plan the longer of input and envelope counts, so that neither is cut off. Zero
// means there is nothing to show; painting, zooming and mouse presses test for it before they go
// on.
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

// Takes any time, even one outside the input: callers add their offset and leave the limits to
// clamp_view().
void TimelineView::set_view_start(double seconds) {
    view_start_ = seconds;
    clamp_view();
    update();
    emit view_changed();
}

// Zooms about the time under anchor_x, which stays there unless the clamp moves the view. With 100
// s across 1000 pixels, factor 2 at x = 300 holds 30 s: the span becomes 50 s and the start 30 -
// 0.3 * 50 = 15 s.
void TimelineView::zoom_by(double factor, int anchor_x) {
    const double total = duration();
    if (total <= 0.0)
        return;
    // Read before zoom_ changes, since time_at() depends on it.
    const double anchor = time_at(anchor_x);
    // A 60 s input zooms in up to 120 times. The lower bound of 1 keeps the limits of the clamp in
    // order for an input shorter than kShortestView.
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
    // At zoom 1 the upper limit is 0 and the view cannot move. The inner max keeps the limits in
    // order, which std::clamp requires.
    view_start_ = std::clamp(view_start_, 0.0, std::max(0.0, duration() - view_span()));
}

QRect TimelineView::plot_rect() const {
    // At least one row high, even in a widget too low for the ruler and the strip.
    return QRect(0, kRulerHeight, width(), std::max(1, height() - kRulerHeight - kKeptStripHeight));
}

QRect TimelineView::strip_rect() const {
    // QRect's bottom() is the last row inside, not the one after it: in a widget 190 high the plot
    // covers rows 18 to 173 and the strip rows 176 to 188.
    const int top = plot_rect().bottom() + 3;
    return QRect(0, top, width(), std::max(1, height() - 1 - top));
}

int TimelineView::threshold_y() const {
    // The same conversion as in draw_threshold, so the mouse takes hold of the line where it is
    // drawn.
    return y_of_level(std::pow(10.0, threshold_db_ / 20.0) * kFullScale);
}

// Undoes y_of_level() up to rounding. Rows above or below the plot count as its first or last row,
// so a drag outside it yields 0 dB or kFloorDb. In a plot of 156 rows one row is about 0.43 dB.
double TimelineView::db_at(int y) const {
    const QRect plot = plot_rect();
    const double fraction =
        std::clamp(static_cast<double>(y - plot.top()) / std::max(1, plot.height() - 1), 0.0, 1.0);
    return fraction * kFloorDb;
}

// The time at the left edge of column x. It is not clamped: an x outside the plot gives a time
// outside the view, even a negative one, so the mouse handlers clamp the result.
double TimelineView::time_at(int x) const {
    const QRect plot = plot_rect();
    return view_start_ + (x - plot.left()) * view_span() / std::max(1, plot.width());
}

int TimelineView::x_of(double seconds) const {
    const QRect plot = plot_rect();
    const double span = view_span();
    if (span <= 0.0)
        return plot.left();
    // Floor and not a plain cast, which rounds towards zero: a time half a pixel left of the view
    // belongs to column -1, not to column 0.
    return plot.left() +
           static_cast<int>(std::floor((seconds - view_start_) / span * plot.width()));
}

int TimelineView::y_of_level(double level) const {
    const QRect plot = plot_rect();
    // Silence has no logarithm and goes to the floor. A tenth of full scale is -20 dB, a fraction
    // of 0.303, which is 47 rows below the top of a plot of 156 rows.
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
        // The end is exclusive, so a time on a boundary belongs to the later span. The very end of
        // the input matches no span and gives an empty text, which hides the tooltip.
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
    // Without a duration view_span() is zero, and the stages below divide by it.
    if (duration() <= 0.0) {
        painter.fillRect(rect(), kBackground);
        return;
    }
    // Must come before compose_frame(), which copies its pixels from the two layers.
    update_layers();
    compose_frame();
    painter.drawImage(0, 0, frame_);
    const QRect plot = plot_rect();
    draw_marks(painter, plot);
    // The level labels over the shading, so that a removed stretch does not hide them.
    draw_level_labels(painter, plot);
    draw_threshold(painter, plot);
    // hover_x_ is -1 once the pointer has left, which fails this test.
    if (hover_x_ >= plot.left() && hover_x_ <= plot.right()) {
        painter.setPen(kHover);
        painter.drawLine(hover_x_, plot.top(), hover_x_, height());
    }
    if (playhead_ >= 0.0) {
        const int x = x_of(playhead_);
        if (x >= plot.left() && x <= plot.right()) {
            painter.setPen(QPen(kPlayhead, 2));
            painter.drawLine(x, 0, x, height());
            const QPoint head[] = {{x - 5, 0}, {x + 5, 0}, {x, 7}};
            painter.setBrush(kPlayhead);
            painter.drawPolygon(head, 3);
        }
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().highlight().color(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void TimelineView::draw_marks(QPainter& painter, const QRect& plot) const {
    const double start = view_start_;
    const double end = view_start_ + view_span();
    // A span as pixels of the view, at least one wide; nothing when it lies outside.
    auto columns = [&](double from, double to) -> std::optional<std::pair<int, int>> {
        if (to < start || from > end)
            return std::nullopt;
        const int left = std::max(plot.left(), x_of(from));
        // Both columns are inclusive, hence the - 1: a span from column 10 up to 14 fills 10 to
        // 13. The inner max gives a span narrower than a pixel its one column.
        const int right = std::min(plot.right(), std::max(left, x_of(to) - 1));
        return std::pair{left, right};
    };
    painter.setPen(Qt::NoPen);
    // A bar along the bottom of the sound, so that the pauses between phrases do not stripe it.
    for (const auto& [from, to] : short_pauses_) {
        if (auto c = columns(from, to)) {
            painter.fillRect(
                QRect(QPoint(c->first, plot.bottom() - 5), QPoint(c->second, plot.bottom())),
                kShortPause);
            painter.fillRect(
                QRect(QPoint(c->first, plot.bottom() - 1), QPoint(c->second, plot.bottom())),
                kShortPauseMark);
        }
    }
    for (const auto& [from, to] : margins_) {
        if (auto c = columns(from, to)) {
            painter.fillRect(QRect(QPoint(c->first, plot.top()), QPoint(c->second, plot.bottom())),
                             kMargin);
            painter.fillRect(QRect(QPoint(c->first, plot.top()), QPoint(c->second, plot.top() + 2)),
                             kMarginEdge);
        }
    }
    const QRect strip = strip_rect();
    for (const EditMark& edit : edits_) {
        auto c = columns(edit.start, edit.end);
        if (!c)
            continue;
        const QColor colour = edit.keep ? kKeptByHand : kRemovedByHand;
        const QRect in_strip(QPoint(c->first, strip.top()), QPoint(c->second, strip.bottom()));
        if (edit.active) {
            painter.fillRect(in_strip, colour);
            // The hatching tells an edit made by hand from the plan's own colours in the same
            // strip.
            painter.fillRect(in_strip, QBrush(QColor(0, 0, 0, 110), Qt::BDiagPattern));
            painter.fillRect(QRect(QPoint(c->first, plot.top()), QPoint(c->second, plot.top() + 3)),
                             colour);
        } else {
            painter.setPen(QPen(colour, 1, Qt::DashLine));
            painter.setBrush(Qt::NoBrush);
            // A pen one pixel wide draws one column and one row beyond the rectangle, so it is
            // shrunk to stay inside; the selection and the focus frame do the same.
            painter.drawRect(in_strip.adjusted(0, 0, -1, -1));
            painter.setPen(Qt::NoPen);
        }
    }
    if (selection_) {
        if (auto c = columns(std::min(selection_->first, selection_->second),
                             std::max(selection_->first, selection_->second))) {
            const QRect area(QPoint(c->first, plot.top()), QPoint(c->second, strip.bottom()));
            painter.fillRect(area, kSelection);
            painter.setPen(QPen(kHover, 1, Qt::DashLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(area.adjusted(0, 0, -1, -1));
        }
    }
}

void TimelineView::draw_level_labels(QPainter& painter, const QRect& plot) const {
    QFont small = font();
    // pointSizeF() is -1 for a font sized in pixels; the lower bound then gives 6 points.
    small.setPointSizeF(std::max(6.0, small.pointSizeF() - 1.0));
    painter.setFont(small);
    // Gives -20, -40 and -60; -80 lies below the floor. update_layers() draws its lines with the
    // same steps, so the two loops must change together.
    for (int db = -20; db > kFloorDb; db -= 20) {
        const int y = y_of_level(std::pow(10.0, db / 20.0) * kFullScale);
        const QString label = QString("%1 dB").arg(db);
        QRect box = painter.fontMetrics().boundingRect(label).adjusted(-3, -1, 3, 1);
        box.moveBottomLeft(QPoint(plot.left() + 3, y - 1));
        painter.fillRect(box, kLabelBack);
        painter.setPen(kRulerText);
        painter.drawText(box, Qt::AlignCenter, label);
    }
    // draw_threshold() comes next and measures and draws its label with the painter's font.
    painter.setFont(font());
}

void TimelineView::update_layers() {
    // The key must hold whatever the ruler and the sound are drawn from, or a stale picture stays.
    // Moves of the playhead or the pointer change none of it, so those repaints reuse the layers.
    const LayerKey key{analysis_, view_start_, view_span(), size(), devicePixelRatioF()};
    if (key == layer_key_ && !layer_.isNull())
        return;
    // Sized in device pixels: 720 by 190 at a ratio of 1.5 gives 1080 by 285. With the ratio set
    // on the image before painting, the drawing code below works in widget coordinates.
    layer_ = QImage(size() * key.pixel_ratio, QImage::Format_ARGB32_Premultiplied);
    layer_.setDevicePixelRatio(key.pixel_ratio);
    layer_.fill(kBackground);
    {
        // Lives in its own block so that painting has ended before the layer is copied.
        QPainter painter(&layer_);
        painter.setFont(font());
        const QRect plot = plot_rect();
        draw_ruler(painter, plot);
        draw_sound(painter, plot);
        // The loudness scale's lines (their labels are drawn over the shading).
        for (int db = -20; db > kFloorDb; db -= 20) {
            const int y = y_of_level(std::pow(10.0, db / 20.0) * kFullScale);
            painter.setPen(QColor(255, 255, 255, 40));
            painter.drawLine(plot.left(), y, plot.right(), y);
        }
    }
    // The same picture with the whole plot tinted as removed. compose_frame() then needs just a
    // mix of two pixels at the same place, for which both images must have the same size.
    removed_layer_ = layer_.copy();
    {
        QPainter painter(&removed_layer_);
        painter.fillRect(plot_rect(), kRemoved);
    }
    layer_key_ = key;
}

void TimelineView::compose_frame() {
    // The image is kept between paints and allocated anew when the layers change size.
    if (frame_.size() != layer_.size())
        frame_ = QImage(layer_.size(), QImage::Format_ARGB32_Premultiplied);
    frame_.setDevicePixelRatio(layer_.devicePixelRatio());
    // From here on the work is in device pixels, so rectangles of the widget are scaled by the
    // ratio. The min calls keep columns and rows inside the image when a fractional ratio rounds.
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
            // Clipped to the view, a span that lies outside it has no width left.
            if (to <= from)
                continue;
            std::vector<float>& share = span.kept ? kept : removed;
            // Adds the part of each column that the span covers: from 10.25 to 12.5, column 10
            // gets 0.75, column 11 gets 1 and column 12 gets 0.5. Further spans in the same column
            // add to its share.
            for (int x = static_cast<int>(from); x < width && x < to; ++x)
                share[x] +=
                    static_cast<float>(std::min<double>(x + 1, to) - std::max<double>(x, from));
            // Narrower spans would be little but edge. As from and to are clipped, both columns
            // lie inside the view, and a span that runs out of it gets its edge at the border.
            if (!span.kept && to - from >= 4.0 * ratio)
                edges.push_back({static_cast<int>(from), static_cast<int>(to) - 1});
        }
    }
    // A cut narrower than a pixel still shows, fainter.
    auto weight = [](float share) {
        // Shares above 0 weigh at least 115 of 256: 0.1 gives 115, 0.75 gives 192 and a full
        // column 256.
        return share <= 0.0f ? 0 : static_cast<int>(256 * std::max(0.45f, std::min(1.0f, share)));
    };
    // Worked out once per column, as the weight is the same in each row of the plot.
    std::vector<int> mix(std::max(0, width));
    for (int x = 0; x < width; ++x)
        mix[x] = weight(removed[x]);

    const QRgb edge = kRemovedEdge.rgba();
    for (int y = 0; y < frame_.height(); ++y) {
        const auto* plain = reinterpret_cast<const QRgb*>(layer_.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(frame_.scanLine(y));
        // The whole row is copied first, which replaces the last frame and leaves the ruler and
        // the rows below the plot unshaded.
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
            // After the shading, which would otherwise overwrite the edges.
            out[left + first] = edge;
            out[left + last] = edge;
        }
    }

    // The kept segments along the bottom.
    const int strip_top = std::min(frame_.height(), static_cast<int>((plot.bottom() + 3) * ratio));
    // These rows repeat strip_rect() in device pixels. The two must agree, or the marks and the
    // clicks no longer line up with the strip.
    const int strip_bottom = static_cast<int>((height() - 1) * ratio);
    const QRgb background = kBackground.rgba();
    const QRgb green = kKept.rgba();
    const QRgb red = kRemovedEdge.rgba();
    for (int y = strip_top; y < strip_bottom; ++y) {
        auto* out = reinterpret_cast<QRgb*>(frame_.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Kept wins in a shared column: 0.2 kept and 0.8 removed shows green at weight 115.
            // Removed stretches are mixed at half strength, so they stay dimmer than the kept
            // ones.
            if (const int a = weight(kept[x]); a > 0)
                out[left + x] = mixed(background, green, a);
            else if (const int r = weight(removed[x]); r > 0)
                out[left + x] = mixed(background, red, r / 2);
        }
    }
}

void TimelineView::draw_ruler(QPainter& painter, const QRect& plot) const {
    static const double steps[] = {0.1, 0.2, 0.5, 1,   2,   5,   10,   15,
                                   30,  60,  120, 300, 600, 900, 1800, 3600};
    const double span = view_span();
    double step = steps[std::size(steps) - 1];
    for (double candidate : steps) {
        // Takes the smallest step that leaves 80 pixels between marks: with 60 s across 720
        // pixels, 5 s gives 60 and 10 s gives 120, so it is 10 s. If none is wide enough, the step
        // stays an hour.
        if (candidate / span * plot.width() >= 80.0) {
            step = candidate;
            break;
        }
    }
    QFont font = painter.font();
    font.setPointSizeF(std::max(6.0, font.pointSizeF() - 1.0));
    painter.setFont(font);
    // The first multiple of the step inside the view: from 12 s with a step of 5 s it is 15 s.
    // Marks thus keep their times while the view scrolls.
    const double first = std::ceil(view_start_ / step) * step;
    // Repeated adding of 0.1 drifts a little; the tolerance keeps a mark that falls on the right
    // end.
    for (double t = first; t <= view_start_ + span + 1e-9; t += step) {
        const int x = x_of(t);
        painter.setPen(kGrid);
        painter.drawLine(x, plot.top(), x, plot.bottom());
        painter.setPen(kRulerText);
        // A long view counts in minutes.
        const QString label = step >= 60.0 ? QString("%1 min").arg(std::llround(t / 60.0))
                                           : QString::fromStdString(clock_label(t, step < 1.0));
        painter.drawText(QRect(x + 3, 0, 120, kRulerHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         label);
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
        // May be negative before the first sample or lie past the last block, so the loop below
        // limits it.
        return static_cast<long long>(std::floor((t - first_time) * blocks_per_second));
    };
    // Per column the band from the loudest peak down to the quietest RMS of its blocks, and the
    // mean RMS as a line: a pause inside a wide column shows as the band reaching down.
    QVector<QLine> bands;
    QVector<QPoint> levels;
    bands.reserve(plot.width());
    levels.reserve(plot.width());
    for (int x = plot.left(); x <= plot.right(); ++x) {
        long long from = std::max(0LL, block_at(time_at(x)));
        // `to` is exclusive; the + 1 takes in the block under the column's right edge. At 100
        // blocks and 20 pixels a second, a column starting at block 0 takes blocks 0 to 5.
        // Neighbours share a block, and when zoomed in far each column still has one.
        long long to = std::min(static_cast<long long>(blocks), block_at(time_at(x + 1)) + 1);
        // A column before the first block or after the last stays background.
        if (from >= static_cast<long long>(blocks) || to <= 0)
            continue;
        // Guarantees at least one block, so the mean below does not divide by zero.
        to = std::max(to, from + 1);
        std::uint16_t peak = 0;
        // Starts at the largest value so that the first block replaces it.
        std::uint16_t quietest = 0xffff;
        double rms_sum = 0.0;
        for (long long b = from; b < to; ++b) {
            peak = std::max(peak, envelope.peak(static_cast<std::size_t>(b)));
            const std::uint16_t rms = envelope.rms(static_cast<std::size_t>(b));
            quietest = std::min(quietest, rms);
            rms_sum += rms;
        }
        bands.append(QLine(x, y_of_level(quietest), x, y_of_level(peak)));
        levels.append(QPoint(x, y_of_level(rms_sum / static_cast<double>(to - from))));
    }
    painter.setPen(kPeak);
    painter.drawLines(bands);
    painter.setPen(kRms);
    painter.drawPolyline(levels.data(), static_cast<int>(levels.size()));
}

void TimelineView::draw_threshold(QPainter& painter, const QRect& plot) const {
    // A sample is silent below the detector's level.
    const int y = y_of_level(std::pow(10.0, threshold_db_ / 20.0) * kFullScale);
    painter.setPen(QPen(kThreshold, 1, Qt::DashLine));
    painter.drawLine(plot.left(), y, plot.right(), y);
    const QString label = QString("threshold %1 dB").arg(threshold_db_, 0, 'f', 1);
    // The bounding rectangle is relative to the text's baseline. The shift puts the text's right
    // end 8 pixels from the plot's edge and its lowest part 3 pixels above the line.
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
        // A wheel notch is 120 units. As a power, a notch up and one down cancel out, and finer
        // devices get fractions: 60 units zoom by about 1.12.
        zoom_by(std::pow(1.25, delta.y() / 120.0), x);
    } else {
        // A sideways movement takes precedence over the vertical one. One notch scrolls by a tenth
        // of the view, and a positive one goes back in time.
        const int steps = delta.x() != 0 ? delta.x() : delta.y();
        set_view_start(view_start_ - steps / 120.0 * view_span() * 0.1);
    }
    event->accept();
}

void TimelineView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || duration() <= 0.0) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const QPoint at = event->position().toPoint();
    const double t = std::clamp(time_at(at.x()), 0.0, duration());
    const QRect plot = plot_rect();
    // The strip is tested first, so Shift has no effect there, and no drag begins.
    if (at.y() >= strip_rect().top()) {
        emit stretch_clicked(t);
    } else if (event->modifiers() & Qt::ShiftModifier) {
        drag_ = Drag::selection;
        drag_from_ = t;
        // Starts empty at the pressed time; moving the mouse widens it from drag_from_.
        set_selection(std::pair{t, t});
    } else if (plan_ != nullptr && at.y() >= plot.top() &&
               std::abs(at.y() - threshold_y()) <= kGrabDistance) {
        // Nothing is signalled yet, so a click on the line without a move leaves the threshold as
        // it is.
        drag_ = Drag::threshold;
    } else {
        // Whatever is left, the ruler included, moves the playhead at once and keeps dragging it.
        drag_ = Drag::playhead;
        emit playhead_dragged(t);
    }
    event->accept();
}

void TimelineView::mouseReleaseEvent(QMouseEvent* event) {
    if (drag_ == Drag::selection && selection_) {
        const double t = std::clamp(time_at(event->position().toPoint().x()), 0.0, duration());
        selection_ = std::pair{std::min(drag_from_, t), std::max(drag_from_, t)};
        // A click with Shift and no drag selects nothing.
        if (std::abs(x_of(selection_->second) - x_of(selection_->first)) < 2)
            set_selection(std::nullopt);
    }
    drag_ = Drag::none;
    QWidget::mouseReleaseEvent(event);
}

void TimelineView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    hover_x_ = at.x();
    const double t = std::clamp(time_at(at.x()), 0.0, duration());
    switch (drag_) {
        case Drag::playhead:
            emit playhead_dragged(t);
            break;
        case Drag::threshold:
            emit threshold_dragged(db_at(at.y()));
            break;
        case Drag::selection:
            // drag_from_ is the fixed end, and sorting allows a drag to the left: from 5 s back to
            // 3 s selects 3 to 5 s.
            selection_ = std::pair{std::min(drag_from_, t), std::max(drag_from_, t)};
            emit selection_changed();
            break;
        case Drag::none:
            break;
    }
    const bool on_threshold = plan_ != nullptr && at.y() >= plot_rect().top() &&
                              at.y() < strip_rect().top() &&
                              std::abs(at.y() - threshold_y()) <= kGrabDistance;
    // A threshold drag keeps its cursor even when the pointer strays from the line, and other
    // drags do not show it when they cross the line.
    setCursor(drag_ == Drag::threshold || (drag_ == Drag::none && on_threshold) ? Qt::SizeVerCursor
                                                                                : Qt::ArrowCursor);
    update();
    const QString text = drag_ == Drag::none ? span_text_at(hover_x_) : QString();
    if (text.isEmpty()) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(event->globalPosition().toPoint(), text, this);
    }
}

void TimelineView::keyPressEvent(QKeyEvent* event) {
    const double span = view_span();
    if ((event->modifiers() & Qt::ShiftModifier) &&
        (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
        set_view_start(view_start_ + (event->key() == Qt::Key_Left ? -0.1 : 0.1) * span);
    } else if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
        // Nine tenths, so that a tenth of the old view stays visible for orientation.
        set_view_start(view_start_ + (event->key() == Qt::Key_PageUp ? -0.9 : 0.9) * span);
    } else {
        // The base class ignores keys it has no use for, so plain arrows and the rest go on to the
        // parent widget.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TimelineView::leaveEvent(QEvent*) {
    hover_x_ = -1;
    update();
}

void TimelineView::resizeEvent(QResizeEvent*) {
    // The seconds in view do not depend on the width, so a resize stretches the same piece of
    // time. The size is part of the layer key, which makes the next paint rebuild the layers.
    clamp_view();
}

}  // namespace tarnwick
