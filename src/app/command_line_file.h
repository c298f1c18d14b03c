#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick {

// The video a file manager hands the window ("Open with", the desktop entry's %f): the first
// argument after the program's name when it names an existing file, as an absolute path with '/'
// separators, the way the file dialogs return it; otherwise an empty text. Further arguments are
// left alone (they are passed on unchanged when the program restarts itself).
QString file_from_arguments(const QStringList& arguments);

}  // namespace tarnwick
