// file_dialog_probe [--plain]: opens the application's open-file dialog (with --plain, a bare
// QFileDialog) on Qt's offscreen platform, cancels it at once and ends, so that a test can see
// what the dialog left in the user's configuration folder.
#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <cstring>

#include "app/simple_gui.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool plain = argc > 1 && std::strcmp(argv[1], "--plain") == 0;
    // Cancels whichever modal dialog is up, as soon as it is up.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget* dialog = QApplication::activeModalWidget())
            dialog->close();
    });
    closer.start(20);
    if (plain) {
        QFileDialog dialog(nullptr, "Select Video File");
        dialog.exec();
    } else {
        const tarnwick::FileDialogRequest request{"Select Video File", {"All files (*.*)"}, {}};
        tarnwick::FileDialogs::toolkit().open_file(nullptr, request);
    }
    return 0;
}
