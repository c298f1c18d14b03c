#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

#include "engine/analysis/sound_analysis.h"
#include "engine/render/fast_render.h"

namespace tarnwick {

// The whole input on one line: the loudness of its sound (per pixel column the band from the
// loudest peak down to the quietest RMS, and the RMS as a line, on a dB scale), the silence
// threshold as a line, the stretches the cut removes shaded and the kept segments in a strip
// under it, with a time ruler (in minutes on a long view), the playhead, the margins kept at each
// cut, the pauses too short to count and the hand edits. The view can be zoomed (mouse wheel with
// Ctrl, or zoom_by) and moved (wheel, Shift+Left/Right, Page Up/Down, or set_view_start);
// hovering shows the times of the span under the pointer.
//
// The mouse edits: a click or drag moves the playhead, dragging the threshold line moves the
// threshold, a click in the strip flips the stretch there, and a drag with Shift selects a range.
// The view only reports these (signals); the window decides. It draws from the analysis and the
// plan it is given and owns neither.
class TimelineView : public QWidget {
    Q_OBJECT

public:
    // A hand edit as drawn: `active` false when it changes nothing at the current settings.
    struct EditMark {
        double start = 0.0;
        double end = 0.0;
        bool keep = true;
        bool active = true;
    };
    using Spans = std::vector<std::pair<double, double>>;

    explicit TimelineView(QWidget* parent = nullptr);

    // Both pointers must stay valid until they are replaced; nothing clears the view.
    void set_analysis(const SoundAnalysis* analysis);
    void set_plan(const CutPlan* plan, double threshold_db);
    // What the plan decides, drawn over the sound: the margins kept at each cut (in input
    // seconds), the pauses that are too short to count, and the hand edits.
    void set_marks(Spans margins, Spans short_pauses, std::vector<EditMark> edits);
    const Spans& margins() const { return margins_; }
    const Spans& short_pauses() const { return short_pauses_; }

    // The playhead, in input seconds (drawn as a line; negative hides it).
    void set_playhead(double seconds);
    double playhead() const { return playhead_; }
    // Scrolls the view (when zoomed) so that `seconds` is in it.
    void follow(double seconds);

    // The range selected with Shift and the mouse, if any.
    std::optional<std::pair<double, double>> selection() const { return selection_; }
    void set_selection(std::optional<std::pair<double, double>> selection);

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
    // The threshold line's height, and the level at a height, in dB.
    int threshold_y() const;
    double db_at(int y) const;
    // Where the strip of kept segments lies (clicks there flip a stretch).
    QRect strip_rect() const;
    QRect plot_area() const { return plot_rect(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void view_changed();
    // The user moved the playhead (a click or a drag in the ruler or the sound).
    void playhead_dragged(double seconds);
    // The user dragged the threshold line to this level.
    void threshold_dragged(double db);
    // The user clicked the strip at this time: flip the stretch there.
    void stretch_clicked(double seconds);
    void selection_changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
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
    void draw_marks(QPainter& painter, const QRect& plot) const;
    void draw_level_labels(QPainter& painter, const QRect& plot) const;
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
    double playhead_ = -1.0;
    Spans margins_;
    Spans short_pauses_;
    std::vector<EditMark> edits_;
    std::optional<std::pair<double, double>> selection_;
    enum class Drag { none, playhead, threshold, selection };
    Drag drag_ = Drag::none;
    double drag_from_ = 0.0;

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
