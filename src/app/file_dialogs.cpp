#include <QFileDialog>

#include "app/simple_gui.h"

namespace tarnwick {

namespace {

std::optional<QString> run_dialog(QWidget* parent, const FileDialogRequest& request,
                                  QFileDialog::AcceptMode mode) {
    QFileDialog dialog(parent, request.title);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                       : QFileDialog::AnyFile);
    dialog.setNameFilters(request.name_filters);
    if (!request.default_suffix.isEmpty()) {
        dialog.setDefaultSuffix(request.default_suffix);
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
