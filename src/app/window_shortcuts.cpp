#include "app/window_shortcuts.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

namespace tarnwick {

namespace {

// Refuses a text widget's claim to the window's keys, so that the shortcut fires instead.
class ShortcutKeeper : public QObject {
public:
    ShortcutKeeper(QObject* parent, QList<QAction*> actions)
        : QObject(parent), actions_(std::move(actions)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ShortcutOverride)
            return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        const QKeySequence pressed(key->keyCombination());
        for (const QAction* action : actions_) {
            if (!action->isEnabled())
                continue;
            for (const QKeySequence& shortcut : action->shortcuts()) {
                if (shortcut.matches(pressed) == QKeySequence::ExactMatch) {
                    event->ignore();
                    return true;
                }
            }
        }
        return false;
    }

private:
    QList<QAction*> actions_;
};

}  // namespace

void keep_shortcuts_window_wide(QWidget* window, const QList<QAction*>& actions) {
    auto* keeper = new ShortcutKeeper(window, actions);
    for (QLineEdit* field : window->findChildren<QLineEdit*>())
        field->installEventFilter(keeper);
    for (QAbstractSpinBox* box : window->findChildren<QAbstractSpinBox*>())
        box->installEventFilter(keeper);
}

}  // namespace tarnwick
