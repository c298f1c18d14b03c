#include <QFileDialog>
#include <QSettings>

#include "app/simple_gui.h"
#include "platform/fs.h"
#include "platform/utf8_path.h"

namespace tarnwick {

namespace {

// Qt's file dialog keeps its history and last folder in a settings store of its own
// (~/.config/QtProject.conf, the registry), which it writes when it is destroyed. This program
// writes no settings: for the dialog's lifetime Qt's settings go to a private temporary folder,
// removed with whatever the dialog wrote there. (Nothing else here uses Qt's settings.)
class PrivateDialogSettings {
public:
    PrivateDialogSettings() : folder_("tarnwick_dialog_") {
        const QString path = QString::fromStdString(platform::path_to_utf8(folder_.path()));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
        // Where Qt takes the default format, the registry and property lists are left out too.
        QSettings::setDefaultFormat(QSettings::IniFormat);
    }

private:
    platform::TempDir folder_;
};

// "mlt" for a filter "MLT XML (*.mlt)"; empty when it lists several patterns or a wildcard one.
QString single_suffix(const QString& filter) {
    const qsizetype open = filter.lastIndexOf('(');
    const qsizetype close = filter.lastIndexOf(')');
    if (open < 0 || close < open)
        return {};
    const QString pattern = filter.mid(open + 1, close - open - 1).trimmed();
    if (!pattern.startsWith("*.") || pattern.contains(' '))
        return {};
    const QString suffix = pattern.mid(2);
    return suffix.contains('*') || suffix.contains('?') ? QString() : suffix;
}

std::optional<QString> run_dialog(QWidget* parent, const FileDialogRequest& request,
                                  QFileDialog::AcceptMode mode) {
    const PrivateDialogSettings settings;  // outlives the dialog
    QFileDialog dialog(parent, request.title);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                       : QFileDialog::AnyFile);
    dialog.setNameFilters(request.name_filters);
    if (!request.default_suffix.isEmpty()) {
        dialog.setDefaultSuffix(request.default_suffix);
    }
    if (mode == QFileDialog::AcceptSave) {
        // A typed name without extension takes the chosen filter's, or the default one when the
        // filter names no single extension ("All files (*.*)").
        QObject::connect(
            &dialog, &QFileDialog::filterSelected, &dialog,
            [&dialog, &request](const QString& filter) {
                const QString suffix = single_suffix(filter);
                dialog.setDefaultSuffix(suffix.isEmpty() ? request.default_suffix : suffix);
            });
        if (!request.selected_file.isEmpty()) {
            dialog.selectFile(request.selected_file);
            for (const QString& filter : request.name_filters) {
                const QString suffix = single_suffix(filter);
                if (!suffix.isEmpty() &&
                    request.selected_file.endsWith("." + suffix, Qt::CaseInsensitive)) {
                    dialog.selectNameFilter(filter);
                    break;
                }
            }
        }
    }
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty()) {
        return std::nullopt;
    }
    return files.first();
}

}  // namespace

FileDialogs FileDialogs::toolkit() {
    FileDialogs dialogs;
    dialogs.open_file = [](QWidget* parent, const FileDialogRequest& request) {
        return run_dialog(parent, request, QFileDialog::AcceptOpen);
    };
    dialogs.save_file = [](QWidget* parent, const FileDialogRequest& request) {
        return run_dialog(parent, request, QFileDialog::AcceptSave);
    };
    return dialogs;
}

}  // namespace tarnwick
