/*
 * Turns a cut plan into an editor's timeline and writes it to disk. export_timeline settles the
 * paths, has timeline_text build the whole text in memory, and touches the output only once that
 * has succeeded. timeline_text refuses what the format cannot hold, then gathers clips, lengths
 * and source timecode into one TimelineContent, which the chosen format's writer turns into text.
 * Refusals travel as error strings rather than exceptions, and one table supplies the names and
 * extensions of the formats.
 */
#include "engine/timeline/timeline_export.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <system_error>

#include "engine/timeline/markup_text.h"
#include "engine/timeline/timecode.h"
#include "engine/timeline/timeline_writers.h"
#include "platform/os_facts.h"
#include "platform/replace_file.h"
#include "platform/utf8_path.h"

namespace tarnwick {

namespace {

namespace fs = std::filesystem;

struct FormatNames {
    ExportFormat format;
    std::string_view name;
    std::string_view extension;
};

// The order here is the order export_format_choices lists. A new format also needs a case in
// timeline_text and, if it is XML, a place in the check for control characters there.
constexpr std::array<FormatNames, 5> kFormats = {{
    {ExportFormat::mlt, "mlt", ".mlt"},
    {ExportFormat::fcpxml, "fcpxml", ".fcpxml"},
    {ExportFormat::xmeml, "xml", ".xml"},
    {ExportFormat::edl, "edl", ".edl"},
    {ExportFormat::json, "json", ".json"},
}};

// A value outside the table falls back to the first entry, so callers get a usable reference in
// any case.
const FormatNames& names_of(ExportFormat format) {
    for (const FormatNames& names : kFormats) {
        if (names.format == format)
            return names;
    }
    return kFormats.front();
}

// Editors count frames at rates in this range; anything else is a container's guess (a time base
// such as 1000/1 or 90000/1) rather than a frame rate.
constexpr double kSlowestRate = 1.0;
constexpr double kFastestRate = 240.0;
// How far the average rate may stray from the nominal one before the video counts as variable.
constexpr double kVariableRateTolerance = 0.001;

// Leaves the text empty; export_timeline tells failure by the error being non-empty.
TimelineText refused(std::string error) {
    return {{}, std::move(error)};
}

// The problem with cutting this input on a fixed frame grid in a video timeline, if any.
std::optional<std::string> video_problem(std::string_view format_name, FrameRate rate,
                                         const StreamFacts& facts) {
    const std::string format(format_name);
    if (!facts.has_video)
        return "The input has no video stream; a " + format + " timeline needs one";
    if (facts.width <= 0 || facts.height <= 0)
        return std::string("The input's video has no frame size");
    // known() is tested before value() is used, and a rate that passes is at least 1, which makes
    // it a sound divisor below.
    if (!rate.known() || rate.value() < kSlowestRate || rate.value() > kFastestRate)
        return "The input's frame rate " + rate.text() + " is not a video frame rate that a " +
               format + " timeline can state";
    const FrameRate average = facts.average_frame_rate;
    // The difference is relative: an average of 29.97 against 30 strays by just under 0.001 and
    // passes, while 24 against 30 strays by 0.2 and is refused. An unknown average is not held
    // against the input.
    if (average.known() && std::abs(average.value() / rate.value() - 1.0) > kVariableRateTolerance)
        return "The input has a variable frame rate (" + average.text() + " on average, " +
               rate.text() + " at most); a " + format + " timeline needs a constant one";
    return std::nullopt;
}

// On Windows both slashes separate; elsewhere a backslash is an ordinary character of the name.
std::string file_name_of(const std::string& path, bool windows) {
    const std::size_t separator = path.find_last_of(windows ? "/\\" : "/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Prefers the video stream's length, then the container's, then the plan's; negative lengths in
// the facts mean not stated.
std::int64_t source_length_of(const CutPlan& plan, const StreamFacts& facts, FrameRate rate) {
    double seconds = plan.input.duration;
    if (facts.video_duration >= 0.0)
        seconds = facts.video_duration;
    else if (facts.format_duration >= 0.0)
        seconds = facts.format_duration;
    // Rounds to the nearest frame, since truncating could lose one when the product falls just
    // below a whole number.
    std::int64_t frames = std::llround(std::max(0.0, seconds) * rate.value());
    // A stated length may be shorter than the cut. Raising it to the last segment's end keeps that
    // clip inside its source; this relies on the segments being in ascending order.
    if (!plan.frames.segments.empty())
        frames = std::max(frames, plan.frames.segments.back().end_frame);
    return frames;
}

// Timecode follows the input's own where it states one: its start, and at 29.97 and 59.94 fps
// whether it counts drop-frame (a ';' or '.' before the frames). A timecode that does not read at
// this rate is passed over: the input then counts from 00:00:00:00.
void read_source_timecode(TimelineContent& content) {
    content.counting = timecode_rate(content.rate);
    const std::string& tag = content.source.facts.timecode;
    if (!content.counting || tag.empty())
        return;
    // Works on a copy, so a tag that fails to parse leaves the default counting and the start of 0
    // in place.
    TimecodeRate counting = *content.counting;
    // The separator decides the start frame: at 30000/1001, "01:00:00:00" is frame 108000 and
    // "01:00:00;00" is frame 107892. At rates without drop-frame it changes nothing.
    if (counting.drop_frame)
        counting.drop_frame = tag.find_first_of(";.") != std::string::npos;
    if (std::optional<std::int64_t> start = timecode_frame(tag, counting)) {
        content.counting = counting;
        content.source_start = *start;
    }
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

}  // namespace

std::optional<ExportFormat> export_format_named(std::string_view name) {
    for (const FormatNames& names : kFormats) {
        if (names.name == name)
            return names.format;
    }
    return std::nullopt;
}

// The view points into the constant table, so it stays valid for the whole run.
std::string_view export_format_name(ExportFormat format) {
    return names_of(format).name;
}

std::string_view export_extension(ExportFormat format) {
    return names_of(format).extension;
}

std::string export_format_choices() {
    std::string text;
    for (std::size_t i = 0; i < kFormats.size(); ++i) {
        // The last name is joined with " or ", the ones between with a comma.
        if (i > 0)
            text += i + 1 == kFormats.size() ? " or " : ", ";
        text += kFormats[i].name;
    }
    return text;
}

fs::path default_export_path(const fs::path& input_path, const fs::path& folder,
                             ExportFormat format) {
    // Only the last extension goes: "talk.v2.mp4" exported as EDL becomes
    // "talk.v2_no_silence.edl".
    return folder / platform::path_from_utf8(platform::path_to_utf8(input_path.stem()) +
                                             "_no_silence" + std::string(export_extension(format)));
}

TimelineText timeline_text(ExportFormat format, const CutPlan& plan,
                           const SilenceSettings& settings, const TimelineSource& source,
                           const std::string& title) {
    const std::string_view name = export_format_name(format);
    if (plan.frames.segments.empty())
        return refused("No non-silent content found in video");
    // Applies to every format, and comes before the XML check so that bad encoding is not reported
    // as a control character.
    if (!is_utf8(source.path) || !is_utf8(title))
        return refused("The input's path or the output's name is not UTF-8 text: " + source.path);
    const bool xml = format == ExportFormat::mlt || format == ExportFormat::fcpxml ||
                     format == ExportFormat::xmeml;
    if (xml && !(xml_can_carry(source.path) && xml_can_carry(title)))
        return refused("The input's path or the output's name holds a control character that " +
                       std::string(name) + " cannot carry: " + source.path);
    const FrameRate rate = plan.frames.frame_rate;
    // JSON skips the video checks, so a plan for an input without video can still be written.
    if (format != ExportFormat::json) {
        if (auto problem = video_problem(name, rate, source.facts))
            return refused(*problem);
    }

    TimelineContent content{plan, settings, source, title, rate, {}, 0, 0, {}, {}, 0};
    for (const FrameSegment& segment : plan.frames.segments) {
        // The running length is the clip's record start, so it must be read before it grows.
        // Segments [0, 100) and [150, 200) land at 0 and 100, for a total of 150.
        content.clips.push_back({segment.first_frame, segment.end_frame, content.length});
        content.length += segment.end_frame - segment.first_frame;
    }
    content.source_length = source_length_of(plan, source.facts, rate);
    content.file_name = file_name_of(source.path, source.windows);
    // Needs content.rate and content.source, both set by the initializer above.
    read_source_timecode(content);

    switch (format) {
        case ExportFormat::mlt:
            return mlt_timeline(content);
        case ExportFormat::fcpxml:
            return fcpxml_timeline(content);
        case ExportFormat::xmeml:
            return xmeml_timeline(content);
        case ExportFormat::edl:
            return edl_timeline(content);
        case ExportFormat::json:
            return json_timeline(content);
    }
    // Reached only by a value that is none of the enumerators.
    return refused("Unknown export format");
}

ExportOutcome export_timeline(ExportFormat format, const CutPlan& plan, const StreamFacts& facts,
                              const SilenceSettings& settings, const fs::path& input_path,
                              const fs::path& output_path) {
    ExportOutcome outcome;
    // Turns exceptions from path handling, text building or writing into a message; success stays
    // false unless the write has finished.
    try {
        // Normalizing is purely textual: "." and ".." are folded, but symbolic links are not
        // resolved.
        const fs::path input = fs::absolute(input_path).lexically_normal();
        const fs::path output = fs::absolute(output_path).lexically_normal();
        const std::string output_text = platform::path_to_utf8(output_path);
        std::error_code ec;
        // With an error code, a missing output yields false instead of throwing.
        if (fs::is_directory(output, ec)) {
            outcome.message = "Output is a directory: " + output_text;
            return outcome;
        }
        // Compares the files themselves, not their spelling, so a link to the input is caught too.
        if (fs::equivalent(input, output, ec)) {
            outcome.message = "Output must not be the input file: " + output_text;
            return outcome;
        }
        const TimelineSource source{platform::path_to_utf8(input),
                                    platform::current_os_facts().running_on_windows(), facts};
        // The title is the stem of the normalized output path.
        TimelineText timeline =
            timeline_text(format, plan, settings, source, platform::path_to_utf8(output.stem()));
        if (!timeline.error.empty()) {
            outcome.message = timeline.error;
            return outcome;
        }
        try {
            platform::write_file_replacing(output, timeline.text);
        } catch (const fs::filesystem_error& error) {
            outcome.message = "Could not write " + output_text + ": " + error.code().message();
            return outcome;
        }
        outcome.success = true;
        outcome.clips = plan.frames.segments.size();
        outcome.frames = plan.frames.total_frames();
        outcome.message = "Wrote " + std::to_string(outcome.clips) + " clips (" +
                          std::to_string(outcome.frames) + " frames at " +
                          plan.frames.frame_rate.text() + " fps, " +
                          seconds_text(plan.frames.duration()) + "s) to " + output_text;
    } catch (const std::exception& error) {
        outcome.message = std::string("Error: ") + error.what();
    }
    return outcome;
}

}  // namespace tarnwick
