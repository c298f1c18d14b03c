#include "cli/export_command.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <system_error>

#include "cli/cancel_on_interrupt.h"
#include "cli/remove_silence_command.h"
#include "engine/analysis/speech_levels_text.h"
#include "engine/video_processor.h"
#include "platform/interrupt_signals.h"
#include "platform/standard_input.h"
#include "platform/utf8_path.h"

namespace tarnwick::cli {

namespace {

namespace fs = std::filesystem;

struct ExportJob {
    std::string input;  // as given
    fs::path input_path;
    fs::path output_path;
};

bool ends_with_separator(const std::string& text) {
    return !text.empty() &&
           (text.back() == '/' || text.back() == static_cast<char>(fs::path::preferred_separator));
}

std::string text_of(const fs::path& path) {
    return platform::path_to_utf8(path);
}

// Where each input's timeline goes; an error text when the output folder cannot be made.
std::optional<std::string> plan_jobs(const ExportRequest& request, std::vector<ExportJob>& jobs) {
    std::error_code ec;
    const fs::path output = platform::path_from_utf8(request.output);
    const bool into_folder = !request.output.empty() &&
                             (request.inputs.size() > 1 || ends_with_separator(request.output) ||
                              fs::is_directory(output, ec));
    if (into_folder && !fs::is_directory(output, ec)) {
        fs::create_directories(output, ec);
        if (ec)
            return "Could not create the output folder " + request.output + ": " + ec.message();
    }
    for (const std::string& input : request.inputs) {
        ExportJob job{input, platform::path_from_utf8(input), {}};
        if (request.output.empty())
            job.output_path =
                default_export_path(job.input_path, job.input_path.parent_path(), request.format);
        else if (into_folder)
            job.output_path = default_export_path(job.input_path, output, request.format);
        else
            job.output_path = output;
        jobs.push_back(std::move(job));
    }
    return std::nullopt;
}

std::optional<std::string> check_input(const ExportJob& job) {
    std::error_code ec;
    if (!fs::exists(job.input_path, ec))
        return "Input file not found: " + job.input;
    if (fs::is_directory(job.input_path, ec))
        return "Input is a directory: " + job.input;
    return std::nullopt;
}

enum class JobStatus { ok, failed, cancelled };

class ExportRun {
public:
    ExportRun(const ExportRequest& request, VideoProcessor& processor, std::ostream& out,
              std::ostream& err)
        : request_(request), processor_(processor), out_(out), err_(err) {}

    JobStatus run(const ExportJob& job) {
        if (auto problem = check_input(job))
            return fail(job, *problem);
        const std::string input = text_of(fs::absolute(job.input_path).lexically_normal());
        std::optional<StreamFacts> facts = probe_streams(processor_, input);
        if (processor_.is_cancel_requested())
            return cancelled();
        if (!facts && !processor_.ffprobe_executable())
            return fail(job, "A timeline needs ffprobe, which was not found");
        if (!facts)
            return fail(job, "ffprobe could not read the input: " + job.input);
        PlanOutcome planned = plan_cut(processor_, input, request_.settings, *facts);
        if (planned.cancelled)
            return cancelled();
        if (!planned.plan)
            return fail(job, planned.error);
        ExportOutcome outcome = export_timeline(request_.format, *planned.plan, *facts,
                                                request_.settings, job.input_path, job.output_path);
        if (!outcome.success)
            return fail(job, outcome.message);
        if (planned.plan->levels && !planned.plan->levels->separable)
            out_ << too_close_warning(*planned.plan->levels) << std::endl;
        if (planned.plan->silent_periods.empty())
            out_ << "No silence found in the video; the timeline holds all of it." << std::endl;
        out_ << "✓ " << outcome.message << std::endl;
        return JobStatus::ok;
    }

    JobStatus fail(const ExportJob& job, const std::string& message) {
        err_ << "✗ " << job.input << ": Error: " << message << std::endl;
        return JobStatus::failed;
    }

private:
    JobStatus cancelled() {
        err_ << "Cancelled by user" << std::endl;
        return JobStatus::cancelled;
    }

    const ExportRequest& request_;
    VideoProcessor& processor_;
    std::ostream& out_;
    std::ostream& err_;
};

}  // namespace

int export_command(const ExportRequest& request, std::ostream& out, std::ostream& err) {
    std::vector<ExportJob> jobs;
    if (auto problem = plan_jobs(request, jobs)) {
        err << "Error: " << *problem << '\n';
        return exit_failure;
    }
    platform::detach_standard_input();
    platform::InterruptSignals signals;
    std::optional<VideoProcessor> processor;
    try {
        processor.emplace([&out](const std::string& line) { out << line << std::endl; });
    } catch (const std::exception& error) {
        err << error.what() << '\n';
        return signals.count() > 0 ? signals.exit_status() : exit_failure;
    }

    ExportRun run(request, *processor, out, err);
    std::size_t failed = 0;
    bool was_cancelled = signals.count() > 0;
    {
        CancelOnInterrupt watcher(*processor, signals, [&err](int interrupts) {
            // One write, so the line does not interleave with the engine's log lines.
            err << std::string(interrupt_notice(interrupts)) + "\n" << std::flush;
        });
        std::set<fs::path> written;
        for (std::size_t i = 0; i < jobs.size() && !was_cancelled; ++i) {
            const ExportJob& job = jobs[i];
            out << "[" << i + 1 << "/" << jobs.size() << "] " << job.input << " -> "
                << text_of(job.output_path) << std::endl;
            // Two inputs of one name in different folders would share a timeline file.
            const fs::path key = fs::absolute(job.output_path).lexically_normal();
            JobStatus status = written.insert(key).second
                                   ? run.run(job)
                                   : run.fail(job, "Another input of this run is written to " +
                                                       text_of(job.output_path));
            failed += status == JobStatus::failed ? 1 : 0;
            was_cancelled = status == JobStatus::cancelled || signals.count() > 0;
        }
    }
    if (was_cancelled)
        return signals.count() > 0 ? signals.exit_status() : exit_cancelled;
    if (jobs.size() > 1) {
        out << jobs.size() - failed << " of " << jobs.size() << " inputs done";
        if (failed > 0)
            out << ", " << failed << " failed";
        out << std::endl;
    }
    return failed == 0 ? exit_success : exit_failure;
}

}  // namespace tarnwick::cli
