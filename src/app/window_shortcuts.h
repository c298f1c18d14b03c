#pragma once

#include <QList>

class QAction;
class QWidget;

namespace tarnwick {

// Makes the shortcuts of `actions` work all over `window`, also while a text field or a spin box
// has the focus: those otherwise take some keys for themselves (Ctrl+E moves to the end of a
// line) and so swallow the window's shortcut. Covers the text fields and spin boxes the window
// holds when this is called.
void keep_shortcuts_window_wide(QWidget* window, const QList<QAction*>& actions);

}  // namespace tarnwick
