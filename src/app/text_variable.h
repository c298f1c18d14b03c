#pragma once

#include <QObject>
#include <QString>
#include <string>

class QLabel;
class QLineEdit;

namespace tarnwick {

// An observable text value bound to widgets: setting it changes what the widgets show, and
// typing into a bound entry changes the value. UI thread only.
class TextVariable : public QObject {
    Q_OBJECT

public:
    explicit TextVariable(QString initial = {});

    const QString& get() const { return value_; }
    std::string get_utf8() const { return value_.toStdString(); }
    void set(const QString& value);
    void set_utf8(const std::string& value) { set(QString::fromStdString(value)); }

    void bind(QLineEdit* entry);
    void bind(QLabel* label);

signals:
    void changed(const QString& value);

private:
    QString value_;
};

}  // namespace tarnwick
