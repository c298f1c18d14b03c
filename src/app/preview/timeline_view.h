#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include "engine/analysis/sound_analysis.h"
#include "engine/render/fast_render.h"

namespace tarnwick {

// The whole input on one line: the loudness of its sound (peak and RMS per column, on a dB
// scale), the silence threshold as a line, the stretches the cut removes shaded and the kept
// segments marked under it, with a time ruler. The view can be zoomed (mouse wheel with Ctrl,
// or zoom_by) and moved (wheel, or set_view_start); hovering shows the times of the span under
// the pointer. It draws from the analysis and the plan it is given and owns neither.
class TimelineView : public QWidget {
    Q_OBJECT

public:
    explicit TimelineView(QWidget* parent = nullptr);

    // Both pointers must stay valid until they are replaced; nothing clears the view.
    void set_analysis(const SoundAnalysis* analysis);
    void set_plan(const CutPlan* plan, double threshold_db);

    double duration() const;
    // The visible stretch: from view_start(), view_span() seconds long.
    double view_start() const { return view_start_; }
    double view_span() const;
    void set_view_start(double seconds);
    // Zooms by `factor` (2 = twice as close) keeping the time at `anchor_x` where it is.
    void zoom_by(double factor, int anchor_x);
    void zoom_to_fit();

    // What hovering over the x position shows: "Removed 2.93 s – 6.21 s (3.28 s)", "Kept ...",
    // or nothing outside the input.
    QString span_text_at(int x) const;
    double time_at(int x) const;
    int x_of(double seconds) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void view_changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect plot_rect() const;
    int y_of_level(double level) const;
    void clamp_view();
    void draw_ruler(QPainter& painter, const QRect& plot) const;
    void draw_sound(QPainter& painter, const QRect& plot) const;
    void draw_threshold(QPainter& painter, const QRect& plot) const;
    // The ruler and the sound depend only on the view, not on the settings: they are drawn once
    // per view, plain and tinted as removed. A change of the plan then only mixes the two column
    // by column into the frame (one pass over its pixels, whatever the number of spans) and
    // draws the kept segments' strip.
    void update_layers();
    void compose_frame();

    const SoundAnalysis* analysis_ = nullptr;
    const CutPlan* plan_ = nullptr;
    double threshold_db_ = -30.0;
    double view_start_ = 0.0;
    double zoom_ = 1.0;  // 1 shows the whole input
    int hover_x_ = -1;

    struct LayerKey {
        const SoundAnalysis* analysis = nullptr;
        double start = -1.0;
        double span = -1.0;
        QSize size;
        qreal pixel_ratio = 0.0;
        bool operator==(const LayerKey&) const = default;
    };
    QImage layer_;          // ruler and sound
    QImage removed_layer_;  // the same, tinted as removed
    QImage frame_;          // what paintEvent shows
    LayerKey layer_key_;
};

}  // namespace tarnwick
