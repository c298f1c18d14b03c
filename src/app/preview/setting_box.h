#pragma once

#include <QDoubleSpinBox>
#include <QString>

namespace tarnwick {

// A setting of the preview as a spin box whose value counts only when it is complete: typing
// changes nothing until Enter or leaving the box (the arrows and the wheel still step at once).
// A typed number outside the box's range is refused visibly: the box keeps its last value, turns
// red until a valid value is entered, and refused() says what was refused.
class SettingBox : public QDoubleSpinBox {
    Q_OBJECT

public:
    // `name` and `unit` word the refusal: "Threshold: -99 dB is out of range (-90 dB to -1 dB)".
    SettingBox(QString name, QString unit, double minimum, double maximum, double step,
               int decimals);

    QValidator::State validate(QString& text, int& pos) const override;
    bool showing_refusal() const { return showing_refusal_; }

signals:
    void refused(const QString& message);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Checks the typed text before the box applies (or restores) it.
    void check_typed();
    void show_refusal(bool on);

    QString name_;
    QString unit_;
    bool showing_refusal_ = false;
};

}  // namespace tarnwick
