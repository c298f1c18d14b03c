#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace tarnwick {

// The picture under the playhead, scaled to fit with its shape kept, on a dark ground. A picture
// from a stretch the cut removes (heard while the original plays, or under a paused playhead) is
// marked "Removed" with a red frame; a note (no picture yet, sound unavailable) shows over it.
class VideoPanel : public QWidget {
public:
    explicit VideoPanel(QWidget* parent = nullptr);

    void set_picture(const QImage& picture);
    void set_removed(bool removed);
    void set_note(const QString& note);
    bool removed() const { return removed_; }
    const QString& note() const { return note_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
    bool removed_ = false;
    QString note_;
};

}  // namespace tarnwick
