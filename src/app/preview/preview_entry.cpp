#include <QFileInfo>

#include "app/main/main_window.h"
#include "app/preview/preview_window.h"
#include "app/simple_gui.h"
#include "app/text_variable.h"

namespace tarnwick {

void SimpleGUI::show_preview() {
    if (!preview || preview->closing()) {
        PreviewWindow::Links links;
        links.input = input_var.get();
        links.output = output_var.get();
        links.browse_input = [this] { browse_input(); };
        links.browse_output = [this] { browse_output_over(preview); };
        links.take_input = [this](const QString& path) { take_input(path); };
        links.input_entered = [this](const QString& path) { enter_input(path); };
        links.output_edited = [this] { output_by_hand_ = true; };
        links.open_file = [this](QWidget* parent, const FileDialogRequest& request) {
            return file_dialogs_.open_file(parent, request);
        };
        links.save_file = [this](QWidget* parent, const FileDialogRequest& request) {
            return file_dialogs_.save_file(parent, request);
        };
        links.log = log_sink();
        preview = new PreviewWindow(std::move(links), root);
        // An input already in the field is analysed at once.
        const QString input = input_var->get();
        if (QFileInfo(input).isFile())
            preview->load(input);
    }
    preview->show();
    preview->raise();
    preview->activateWindow();
}

}  // namespace tarnwick
