#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/probe/stream_probe.h"
#include "engine/render/fast_render.h"

namespace tarnwick {

// The timeline formats the cut can be written in for an editor.
enum class ExportFormat {
    mlt,     // MLT XML, the project format of the editors built on MLT
    fcpxml,  // Final Cut Pro XML 1.9 (DaVinci Resolve reads it too)
    xmeml,   // Final Cut Pro 7 XML, read by Premiere Pro and Resolve; named "xml"
    edl,     // CMX3600 edit decision list
    json,    // the plan itself
};

// The format for its command-line name ("mlt", "fcpxml", "xml", "edl", "json"), if any.
std::optional<ExportFormat> export_format_named(std::string_view name);
std::string_view export_format_name(ExportFormat format);
// The file name extension with its dot: ".mlt", ".fcpxml", ".xml", ".edl", ".json".
std::string_view export_extension(ExportFormat format);
// "mlt, fcpxml, xml, edl or json", for messages.
std::string export_format_choices();

// The timeline's default file: "{stem}_no_silence{extension}" in `folder`.
std::filesystem::path default_export_path(const std::filesystem::path& input_path,
                                          const std::filesystem::path& folder, ExportFormat format);

// The input a timeline refers to.
struct TimelineSource {
    std::string path;      // absolute, UTF-8, as the system writes it
    bool windows = false;  // the path follows Windows rules (drive letters, '\\')
    StreamFacts facts;     // the input's streams, as probe_streams reads them
};

// A timeline's text, or why the format cannot hold this cut of this input.
struct TimelineText {
    std::string text;
    std::string error;  // empty on success
};

// The timeline of the plan's frame segments, played one after the other from the start, each
// clip with the input's video and sound together, at the input's own frame rate. `title` names
// the timeline (the output's stem). Pure: reads no file and runs no tool.
TimelineText timeline_text(ExportFormat format, const CutPlan& plan,
                           const SilenceSettings& settings, const TimelineSource& source,
                           const std::string& title);

// What an export did.
struct ExportOutcome {
    bool success = false;
    std::string message;  // the error, or a one-line summary
    std::size_t clips = 0;
    std::int64_t frames = 0;  // the timeline's length
};

// Writes the timeline of `plan` (from plan_cut) for `input_path` into `output_path`; `facts` are
// the input's streams as probe_streams(processor, input_path) reads them. Made absolute, the input
// is referred to by its full path; the file is written beside the output under a temporary name
// and renamed over it only when complete, so an existing file is either replaced whole or left as
// it was. Refuses an output that is a folder or the input itself. Renders nothing; any thread.
ExportOutcome export_timeline(ExportFormat format, const CutPlan& plan, const StreamFacts& facts,
                              const SilenceSettings& settings,
                              const std::filesystem::path& input_path,
                              const std::filesystem::path& output_path);

}  // namespace tarnwick
