#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QWidget;
class QMimeData;

namespace tarnwick {

// Makes a whole window a drop target for files: a local file dropped anywhere on it, also on a
// text field (which would otherwise insert its file:// address), goes to `on_file` as a local path
// with '/' separators, the way the file dialogs return it. Of several files the first counts;
// folders, remote addresses and plain text are left to the widgets as before. Covers the widgets
// the window holds when this is called.
void accept_file_drops(QWidget* window, std::function<void(const QString& path)> on_file);

// The local file a drag carries, or an empty text.
QString dropped_file(const QMimeData* mime);

}  // namespace tarnwick
