#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/simple_gui.h"
#include "app/startup/startup_fixture.h"
#include "platform/utf8_path.h"
#include "support/test_support.h"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

QString utf8(const fs::path& path) {
    return QString::fromStdString(platform::path_to_utf8(path));
}

// Runs the toolkit's save dialog and lets `answer` act on it as the user would, once it is up.
std::optional<QString> run_save_dialog(const FileDialogRequest& request,
                                       const std::function<void(QFileDialog&)>& answer) {
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible())
            return;
        timer.stop();
        answer(*dialog);
        if (dialog->isVisible())
            dialog->reject();  // the answer did not end it: no hanging test
    });
    timer.start();
    return FileDialogs::toolkit().save_file(nullptr, request);
}

// Picks a filter in the dialog's list the way a click does.
void pick_filter(QFileDialog& dialog, const QString& filter) {
    auto* list = dialog.findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(list, nullptr);
    const int index = list->findText(filter);
    ASSERT_GE(index, 0);
    list->setCurrentIndex(index);
    emit list->activated(index);
    emit list->textActivated(filter);
}

void type_name(QFileDialog& dialog, const QString& name) {
    auto* entry = dialog.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(entry, nullptr);
    entry->setText(name);
}

TEST(FileDialogsTest, SaveDialogStartsOnTheSuggestionAndNamesFollowTheChosenFilter) {
    ensure_qt_application();
    TempFolder folder("tarnwick_dialogs_");
    FileDialogRequest request;
    request.title = "Export Timeline";
    request.name_filters = {"MLT XML (*.mlt)", "JSON plan (*.json)", "All files (*.*)"};
    request.default_suffix = "mlt";

    struct Case {
        const char* what;
        fs::path suggested;
        QString filter;  // picked by the user; empty: left as the dialog starts
        QString typed;   // typed by the user; empty: the suggestion is taken
        fs::path expected;
    };
    const Case cases[] = {
        {"suggestion taken",
         folder / "talk_no_silence.json",
         {},
         {},
         folder / "talk_no_silence.json"},
        {"bare name, filter picked", folder / "talk_no_silence.mlt", "JSON plan (*.json)", "plan",
         folder / "plan.json"},
        {"bare name, all files", folder / "talk_no_silence.mlt", "All files (*.*)", "plan",
         folder / "plan.mlt"},
        {"name with its own extension", folder / "talk_no_silence.mlt", "JSON plan (*.json)",
         "plan.edl", folder / "plan.edl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        request.selected_file = utf8(c.suggested);
        QString initial_filter;
        const std::optional<QString> chosen = run_save_dialog(request, [&](QFileDialog& dialog) {
            initial_filter = dialog.selectedNameFilter();
            if (!c.filter.isEmpty())
                pick_filter(dialog, c.filter);
            if (!c.typed.isEmpty())
                type_name(dialog, c.typed);
            QMetaObject::invokeMethod(&dialog, "accept");
        });
        const QString suggested_extension = utf8(c.suggested.extension());
        EXPECT_TRUE(initial_filter.endsWith("(*" + suggested_extension + ")"))
            << initial_filter.toStdString();
        ASSERT_TRUE(chosen);
        // Qt's dialog answers with forward slashes on every system; the window decides how a
        // path is shown.
        EXPECT_EQ(platform::path_from_utf8(chosen->toStdString()), c.expected)
            << chosen->toStdString();
    }

    request.selected_file = utf8(folder / "talk_no_silence.mlt");
    EXPECT_FALSE(run_save_dialog(request, [](QFileDialog& dialog) { dialog.reject(); }));
}

}  // namespace
}  // namespace tarnwick::test
