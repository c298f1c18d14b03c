#include <QLabel>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>

#include "app/preview/preview_window.h"
#include "app/preview/time_label.h"
#include "app/simple_gui.h"
#include "app/ui_mailbox.h"
#include "engine/probe/stream_probe.h"
#include "engine/video_processor.h"
#include "platform/utf8_path.h"

namespace tarnwick {

namespace {

namespace fs = std::filesystem;

struct ExportChoice {
    ExportFormat format;
    const char* label;
};

// The save dialog's filters, in the order it lists them.
constexpr ExportChoice kExportChoices[] = {
    {ExportFormat::mlt, "MLT XML"},
    {ExportFormat::fcpxml, "Final Cut Pro XML"},
    {ExportFormat::xmeml, "Final Cut Pro 7 XML"},
    {ExportFormat::edl, "CMX3600 EDL"},
    {ExportFormat::json, "JSON plan"},
};

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

QString extension_of(ExportFormat format) {
    return text(std::string(export_extension(format)));
}

FileDialogRequest export_request(const std::string& input, ExportFormat suggested) {
    FileDialogRequest request;
    request.title = "Export Timeline";
    for (const ExportChoice& choice : kExportChoices)
        request.name_filters << QString("%1 (*%2)").arg(choice.label, extension_of(choice.format));
    request.default_suffix = extension_of(suggested).mid(1);
    try {
        const fs::path input_path = platform::path_from_utf8(input);
        request.selected_file = text(platform::path_to_utf8(
            default_export_path(input_path, input_path.parent_path(), suggested)));
    } catch (const std::exception&) {
        // No suggestion for a name that is not a path here; the dialog starts empty.
    }
    return request;
}

// The format a chosen name's extension asks for: `fallback` for a name without one, nothing for
// an extension that names no timeline format.
std::optional<ExportFormat> format_for(const QString& chosen, ExportFormat fallback) {
    std::string extension;
    try {
        extension =
            platform::path_to_utf8(platform::path_from_utf8(chosen.toStdString()).extension());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (extension.empty())
        return fallback;
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const ExportChoice& choice : kExportChoices) {
        if (export_extension(choice.format) == extension)
            return choice.format;
    }
    return std::nullopt;
}

std::string extension_list() {
    std::string list;
    const std::size_t count = std::size(kExportChoices);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            list += i + 1 == count ? " or " : ", ";
        list += export_extension(kExportChoices[i].format);
    }
    return list;
}

// Reads the input's streams (an ffprobe child, hence on the worker) and writes the timeline.
ExportOutcome write_timeline(VideoProcessor& processor, ExportFormat format, const CutPlan& plan,
                             const SilenceSettings& settings, const std::string& input,
                             const std::string& output) {
    ExportOutcome outcome;
    const std::optional<StreamFacts> facts = probe_streams(processor, input);
    if (processor.is_cancel_requested())
        return outcome;
    if (!facts && !processor.ffprobe_executable()) {
        outcome.message = "A timeline needs ffprobe, which was not found";
        return outcome;
    }
    if (!facts) {
        outcome.message = "ffprobe could not read the input: " + input;
        return outcome;
    }
    try {
        return export_timeline(format, plan, *facts, settings, platform::path_from_utf8(input),
                               platform::path_from_utf8(output));
    } catch (const std::exception& error) {
        outcome.message = std::string("Error: ") + error.what();
        return outcome;
    }
}

}  // namespace

void PreviewWindow::export_timeline_file() {
    if (task_ != Task::none || !plan_ || !links_.save_file)
        return;
    const std::optional<QString> chosen =
        links_.save_file(this, export_request(analysed_input_, export_format_));
    if (!chosen || chosen->isEmpty() || task_ != Task::none || !plan_)
        return;
    const std::string output = chosen->toStdString();
    const std::optional<ExportFormat> format = format_for(*chosen, export_format_);
    if (!format) {
        status_label->setText(
            text("✗ A timeline's name ends in " + extension_list() + ": " + output));
        if (links_.log)
            links_.log(status_label->text().toStdString());
        return;
    }
    export_format_ = *format;
    last_export_.reset();
    status_label->setText(text("Exporting the cut to " + output + "…"));
    set_task(Task::exporting);
    start_job([mailbox = mailbox_, window = this, format = *format, plan = *plan_,
               settings = settings(), input = analysed_input_, output](VideoProcessor& processor) {
        auto outcome = std::make_shared<ExportOutcome>(
            write_timeline(processor, format, plan, settings, input, output));
        const bool cancelled = processor.is_cancel_requested();
        mailbox->post([window, outcome, cancelled, output] {
            window->export_done(outcome, cancelled, output);
        });
    });
}

void PreviewWindow::export_done(std::shared_ptr<ExportOutcome> outcome, bool cancelled,
                                const std::string& output) {
    last_export_ = *outcome;
    if (outcome->success) {
        status_label->setText(text("✓ Exported " + std::to_string(outcome->clips) + " clips (" +
                                   time_label(plan_ ? plan_->frames.duration() : 0.0) + ", " +
                                   std::to_string(outcome->frames) + " frames) to " + output));
    } else if (cancelled) {
        status_label->setText("Export cancelled.");
    } else {
        status_label->setText(text("✗ " + outcome->message));
    }
    if (links_.log)
        links_.log(status_label->text().toStdString());
}

}  // namespace tarnwick
