/*
 * A number box that refuses an out-of-range entry visibly instead of silently changing it.
 * Validation lets such a number stay in the field while it is typed; Enter or loss of focus then
 * checks it, marks the box and emits the refusal, and Qt's own handling puts the previous value
 * back. The next change of value clears the mark.
 */
#include "app/preview/setting_box.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace tarnwick {

SettingBox::SettingBox(QString name, QString unit, double minimum, double maximum, double step,
                       int decimals)
    : name_(std::move(name)), unit_(std::move(unit)) {
    setRange(minimum, maximum);
    setSingleStep(step);
    setDecimals(decimals);
    setSuffix(" " + unit_);
    setAccelerated(true);
    // Without this, valueChanged would fire on each keystroke, for half-typed numbers too.
    setKeyboardTracking(false);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    connect(this, &QDoubleSpinBox::valueChanged, this, [this] { show_refusal(false); });
}

QValidator::State SettingBox::validate(QString& text, int& pos) const {
    const QValidator::State state = QDoubleSpinBox::validate(text, pos);
    if (state != QValidator::Invalid)
        return state;
    // A number out of range may still be typed, so that it can be refused when it is entered,
    // rather than swallowing the keystroke and leaving another number ("-9" for "-99").
    bool number = false;
    const QString bare = QString(text).remove(suffix()).trimmed();
    locale().toDouble(bare, &number);
    return number ? QValidator::Intermediate : QValidator::Invalid;
}

void SettingBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        check_typed();
    // Must follow check_typed(): the base handler replaces the refused text, leaving nothing to
    // report.
    QDoubleSpinBox::keyPressEvent(event);
}

void SettingBox::focusOutEvent(QFocusEvent* event) {
    check_typed();
    QDoubleSpinBox::focusOutEvent(event);
}

void SettingBox::check_typed() {
    const QString bare = lineEdit()->text().remove(suffix()).trimmed();
    bool number = false;
    const double typed = locale().toDouble(bare, &number);
    // Both limits are allowed. With a range of -60 to 0, "-60" passes and "-99" is refused; text
    // that is no number returns without a report.
    if (!number || (typed >= minimum() && typed <= maximum()))
        return;
    show_refusal(true);
    emit refused(QString("%1: %2 %3 is out of range (%4 %3 to %5 %3); kept %6 %3.")
                     .arg(name_, bare, unit_, locale().toString(minimum(), 'f', decimals()),
                          locale().toString(maximum(), 'f', decimals()),
                          locale().toString(value(), 'f', decimals())));
}

void SettingBox::show_refusal(bool on) {
    // Spares setting the style sheet again on every value change.
    if (on == showing_refusal_)
        return;
    showing_refusal_ = on;
    setStyleSheet(on ? "QDoubleSpinBox { border: 2px solid #d04040; background: #fbe3e3; }"
                     : QString());
}

}  // namespace tarnwick
