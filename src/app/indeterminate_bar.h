#pragma once

#include <QProgressBar>
#include <QTimer>

namespace tarnwick {

// A progress bar in indeterminate mode: a block that moves to and fro along the groove, one step
// every 50 milliseconds while running. It only moves when the event loop (or a call that
// processes pending events) gets to run its timer.
class IndeterminateBar : public QProgressBar {
public:
    static constexpr int step_interval_ms = 50;
    // Positions of the block's left edge run 0..steps_per_sweep and back.
    static constexpr int steps_per_sweep = 40;

    explicit IndeterminateBar(QWidget* parent = nullptr);

    void start();
    void stop();
    bool is_running() const { return timer_.isActive(); }
    // Current position of the block, 0..steps_per_sweep.
    int position() const { return position_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void step();

    QTimer timer_;
    int position_ = 0;
    int direction_ = 1;
};

}  // namespace tarnwick
