#include "app/text_variable.h"

#include <QLabel>
#include <QLineEdit>

namespace tarnwick {

TextVariable::TextVariable(QString initial) : value_(std::move(initial)) {}

void TextVariable::set(const QString& value) {
    if (value == value_) {
        return;
    }
    value_ = value;
    emit changed(value_);
}

void TextVariable::bind(QLineEdit* entry) {
    entry->setText(value_);
    connect(this, &TextVariable::changed, entry, [entry](const QString& value) {
        if (entry->text() != value) {
            entry->setText(value);
        }
    });
    connect(entry, &QLineEdit::textChanged, this, [this](const QString& value) { set(value); });
}

void TextVariable::bind(QLabel* label) {
    label->setText(value_);
    connect(this, &TextVariable::changed, label, &QLabel::setText);
}

}  // namespace tarnwick
