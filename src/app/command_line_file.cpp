/*
 * Turns the first argument into an absolute path if it names an existing file.
 */
#include "app/command_line_file.h"

#include <QFileInfo>

namespace tarnwick {

QString file_from_arguments(const QStringList& arguments) {
    if (arguments.size() < 2)
        return {};
    const QFileInfo file(arguments.at(1));
    if (!file.isFile())
        return {};
    return file.absoluteFilePath();
}

}  // namespace tarnwick
