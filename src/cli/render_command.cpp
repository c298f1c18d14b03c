/*
 * Runs a batch of inputs one at a time and turns their outcomes into one exit status.
 * render_command first settles what concerns the whole batch, namely the output folder, the plan
 * file and the processor, then hands each job to BatchRun, which checks the paths, takes the
 * planned or the default way and reports the outcome. The engine's log lines come back through
 * BatchRun::engine_line, so batch and processor refer to each other and the order in which they
 * are built and destroyed matters. A failed job is only counted, while an interrupt keeps later
 * jobs from starting.
 */
#include "cli/render_command.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <system_error>

#include "cli/cancel_on_interrupt.h"
#include "cli/path_checks.h"
#include "cli/remove_silence_command.h"
#include "cli/render_report.h"
#include "engine/plan/plan_file.h"
#include "engine/probe/cut_input.h"
#include "engine/render/fast_render.h"
#include "engine/render/pipeline_text.h"
#include "engine/render/whole_copy.h"
#include "engine/video_processor.h"
#include "platform/interrupt_signals.h"
#include "platform/standard_input.h"
#include "platform/utf8_path.h"

namespace tarnwick::cli {

namespace {

namespace fs = std::filesystem;

// Drops trailing zeros, so that -30.0 becomes "-30" and -32.5 stays "-32.5"; run_default appends
// "dB" to it.
std::string short_number(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    return buffer;
}

// Without an output folder every input is paired with the one output_path, so that form is meant
// for a single input. With a folder, "talks/a.mov" and folder "cut" give "cut/a_no_silence.mp4".
std::vector<Job> jobs_for(const RenderRequest& request) {
    std::vector<Job> jobs;
    for (const std::string& input : request.inputs) {
        if (request.output_dir.empty()) {
            jobs.push_back({input, request.output_path});
        } else {
            jobs.push_back({input, platform::path_to_utf8(
                                       platform::path_from_utf8(request.output_dir) /
                                       platform::path_from_utf8(default_output_name(input)))});
        }
    }
    return jobs;
}

// The plan of --plan FILE, or why it cannot be read.
PlanFileOutcome load_plan_file(const std::string& path) {
    PlanFileOutcome outcome;
    // Whatever throws in here, from the path conversion to the parser, ends as an error text with
    // the path in front, so the caller only has to test outcome.plan.
    try {
        std::ifstream file(platform::path_from_utf8(path), std::ios::binary);
        if (!file) {
            outcome.error = path + ": cannot be read";
            return outcome;
        }
        // Braces, because parentheses around two such iterators could be parsed as a function
        // declaration. The file is opened in binary mode, so the parser gets its bytes unaltered.
        const std::string text{std::istreambuf_iterator<char>(file),
                               std::istreambuf_iterator<char>()};
        outcome = read_plan_file(text);
        if (!outcome.plan)
            outcome.error = path + ": " + outcome.error;
    } catch (const std::exception& error) {
        outcome.error = path + ": " + error.what();
    }
    return outcome;
}

// One input after the other: check, plan, render, report.
class BatchRun {
public:
    BatchRun(const RenderRequest& request, Reporter& reporter, VideoProcessor& processor,
             const PlanFile* plan_file)
        : request_(request),
          settings_(silence_settings(request)),
          report_(reporter, request_, settings_),
          processor_(processor),
          plan_file_(plan_file) {}

    // Lines the engine logs, routed to the report; the default path's lines also drive its
    // progress figure and give its planned length.
    void engine_line(const std::string& text) {
        // Each line is logged, whichever path is running; only the default path goes on to read
        // figures out of the text.
        report_.log(text);
        if (!tracking_default_path_)
            return;
        static const std::string keep = "Will keep ";
        static const std::string extracting = "Extracting segment ";
        static const std::string expected = "Expected duration: ";
        if (text.rfind(keep, 0) == 0) {
            // atoi stops at the first character that is no digit, so "Will keep 12 segments" gives
            // 12. A result of 0 keeps the branch below from dividing by it.
            planned_segments_ = std::atoi(text.c_str() + keep.size());
        } else if (text.rfind(extracting, 0) == 0 && planned_segments_ > 0) {
            int n = std::atoi(text.c_str() + extracting.size());
            // The line announces a segment that is about to start, so only those before it count
            // as done: segment 4 of 12 gives (4 - 1) / 12 = 0.25.
            report_.progress((n - 1.0) / planned_segments_);
        } else if (text.rfind(expected, 0) == 0) {
            default_expected_ = std::atof(text.c_str() + expected.size());
        }
    }

    // A job that is refused before it starts.
    JobStatus refuse(const Job& job, std::size_t number, std::size_t count,
                     const std::string& message) {
        // start comes first because failed names the job that start stored.
        report_.start(job, number, count);
        return report_.failed("Error: " + message);
    }

    JobStatus run(const Job& job, std::size_t number, std::size_t count) {
        report_.start(job, number, count);
        if (auto problem = check_input(job.input))
            return report_.failed("Error: " + *problem);
        // A dry run writes no output, so its output path is not checked.
        if (!request_.dry_run) {
            if (auto problem = check_output(job.input, job.output))
                return report_.failed("Error: " + *problem);
        }
        // A dry run goes this way even without --fast, since only this path can stop between
        // planning and rendering.
        if (request_.fast || request_.dry_run)
            return run_planned(job);
        return run_default(job);
    }

private:
    // The cut of --plan FILE for this input: the input must be the kind, rate and length that
    // the plan was made for.
    PlanOutcome plan_from_file(const Job& job) {
        PlanOutcome outcome;
        // The early return below matters: the lines after it dereference probed.info.
        const CutInputOutcome probed = probe_cut_input(processor_, job.input);
        if (pass_on_failure(probed, outcome))
            return outcome;
        if (auto problem = plan_file_mismatch(*plan_file_, *probed.info)) {
            outcome.error =
                "Error: " + request_.plan_file + " does not fit " + job.input + ": " + *problem;
            return outcome;
        }
        CutPlan plan;
        plan.input = *probed.info;
        plan.frames = plan_file_->frames;
        // The rate probed from this input replaces the one in the plan file, but only when it is
        // known. It is set before the loop because time_of is called on plan.frames.
        if (plan.frames.has_video && probed.frame_rate.known())
            plan.frames.frame_rate = probed.frame_rate;
        // The same cut again in seconds, so that plan.segments and plan.frames agree.
        // silent_periods is not filled in, which is why run_planned must not take an empty list
        // for "nothing to cut" when the plan came from a file.
        for (const FrameSegment& segment : plan.frames.segments)
            plan.segments.push_back(
                {plan.frames.time_of(segment.first_frame), plan.frames.time_of(segment.end_frame)});
        plan.overrides = plan_file_->overrides;
        outcome.plan = std::move(plan);
        return outcome;
    }

    // Plans the cut, reports the plan, then stops for a dry run or renders with render_fast. run
    // sends only --fast and dry runs here, so whatever gets past the dry-run return was asked for
    // with --fast.
    JobStatus run_planned(const Job& job) {
        PlanOutcome planned = plan_file_ != nullptr ? plan_from_file(job)
                                                    : plan_cut(processor_, job.input, settings_);
        if (planned.cancelled)
            return report_.cancelled();
        if (!planned.plan)
            return report_.failed(planned.error);
        const CutPlan& plan = *planned.plan;
        // With --fast the length is that of the cut in frames; a dry run without it predicts from
        // the segments in seconds, which the default path's plan is shown in as well.
        const double predicted =
            request_.fast ? plan.frames.duration() : rendered_length(plan.segments);
        report_.plan(plan, predicted);
        // A plan from a file lists no silences but is cut as it stands, hand edits and all.
        if (plan.silent_periods.empty() && plan.overrides.empty() && plan_file_ == nullptr)
            return nothing_to_cut(job, plan);
        // Stands before the check for an empty cut, so a dry run whose plan keeps no segment still
        // ends as planned, while a real run fails.
        if (request_.dry_run)
            return report_.dry_run_done(predicted);
        if (plan.frames.segments.empty())
            return report_.failed("Error: No non-silent content found in video");

        // Divides the seconds reported while rendering: 6 of 24 seconds give 0.25. The check above
        // keeps a cut without segments from getting this far.
        const double total = plan.frames.duration();
        RenderOutcome rendered =
            render_fast(processor_, job.input, job.output, plan.frames,
                        [&](double seconds) { report_.progress(seconds / total); });
        if (rendered.cancelled)
            return report_.cancelled();
        if (!rendered.success)
            return report_.failed(rendered.message);
        // The report gets a pointer into the local `rendered`, or null when the output's facts are
        // not known; it must not be kept after the call.
        return report_.rendered(rendered.used_fallback ? "fast-fallback" : "fast",
                                rendered.output ? &*rendered.output : nullptr, total,
                                rendered.message);
    }

    // The input whole at the output, so that every input of a batch has its output.
    JobStatus nothing_to_cut(const Job& job, const CutPlan& plan) {
        // Nothing was written, so there are no output facts to pass on.
        if (request_.dry_run)
            return report_.nothing_cut(nullptr);
        RenderOutcome copied =
            copy_whole_input(processor_, job.input, job.output, plan.input.has_video);
        if (copied.cancelled)
            return report_.cancelled();
        if (!copied.success)
            return report_.failed(copied.message);
        return report_.nothing_cut(copied.output ? &*copied.output : nullptr);
    }

    // Lets the engine plan and render in one call. The planned length and the progress are known
    // only from the log lines that engine_line reads while that call runs.
    JobStatus run_default(const Job& job) {
        // Cleared for each job, so that an input whose log lacks these lines does not inherit the
        // figures of the one before.
        tracking_default_path_ = true;
        planned_segments_ = 0;
        default_expected_ = -1.0;
        // Left empty in automatic mode, so the engine is given no level at all instead of the
        // unused default in settings_.
        std::optional<std::string> threshold;
        if (!settings_.automatic)
            threshold = short_number(settings_.threshold_db) + "dB";
        ProcessingResult result =
            processor_.remove_silence_from_video(job.input, job.output, threshold);
        // Switched off before the probe and the whole copy below, whose log lines must not move
        // the progress figure.
        tracking_default_path_ = false;
        if (result.cancelled)
            return report_.cancelled();
        if (!result.success)
            return report_.failed(result.message);
        if (result.nothing_cut) {
            // If the probe fails the input is treated as having video.
            const std::optional<StreamFacts> input = probe_streams(processor_, job.input);
            RenderOutcome copied =
                copy_whole_input(processor_, job.input, job.output, !input || input->has_video);
            if (copied.cancelled)
                return report_.cancelled();
            if (!copied.success)
                return report_.failed(copied.message);
            return report_.nothing_cut(copied.output ? &*copied.output : nullptr);
        }
        // A failed probe does not undo the success: the report then gets null and leaves the
        // measured lengths out. default_expected_ is still -1 if no expected length was logged,
        // which the report takes as unknown.
        std::optional<StreamFacts> facts = probe_written_streams(processor_, job.output);
        return report_.rendered("default", facts ? &*facts : nullptr, default_expected_,
                                result.message);
    }

    const RenderRequest& request_;
    // Members are initialised in the order they are declared, so request_ and settings_ must stay
    // above report_, which is built from them.
    const SilenceSettings settings_;
    JobReport report_;
    VideoProcessor& processor_;
    const PlanFile* plan_file_;  // --plan FILE, if given
    bool tracking_default_path_ = false;
    int planned_segments_ = 0;
    double default_expected_ = -1.0;
};

}  // namespace

// What counts is whether an option was given, not its value: a threshold of 0 still turns the
// automatic level off. Options left out keep the defaults of SilenceSettings.
SilenceSettings silence_settings(const RenderRequest& request) {
    SilenceSettings settings;
    settings.automatic = !request.threshold_db;
    settings.threshold_db = request.threshold_db.value_or(settings.threshold_db);
    settings.min_silence = request.min_silence.value_or(settings.min_silence);
    settings.lead = request.lead.value_or(settings.lead);
    settings.tail = request.tail.value_or(settings.tail);
    return settings;
}

// Only the last extension is dropped: "talks/day.1.mov" gives "day.1_no_silence.mp4", without the
// folder.
std::string default_output_name(const std::string& input_path) {
    return platform::path_to_utf8(platform::path_from_utf8(input_path).stem()) + "_no_silence.mp4";
}

int render_command(const RenderRequest& request, std::ostream& out, std::ostream& err) {
    Reporter reporter(out, err, request.json);

    if (!request.output_dir.empty() && !request.dry_run) {
        std::error_code ec;
        const fs::path folder = platform::path_from_utf8(request.output_dir);
        // ec only keeps these calls from throwing; check_output_folder decides whether the folder
        // can be used and words the error.
        if (!fs::exists(folder, ec))
            fs::create_directories(folder, ec);
        if (auto problem = check_output_folder(folder)) {
            reporter.error("", "Error: " + *problem);
            return exit_failure;
        }
    }
    const std::vector<Job> jobs = jobs_for(request);
    // Read once for all jobs. BatchRun holds a pointer to it, so it is declared before the batch
    // and outlives it.
    std::optional<PlanFile> plan_file;
    if (!request.plan_file.empty()) {
        PlanFileOutcome loaded = load_plan_file(request.plan_file);
        if (!loaded.plan) {
            reporter.error("", "Error: " + loaded.error);
            return exit_failure;
        }
        plan_file = std::move(loaded.plan);
    }

    platform::detach_standard_input();
    // Created before the processor, so an interrupt during the processor's construction is counted
    // and decides the exit status.
    platform::InterruptSignals signals;
    // Declared before the processor although it is filled after it: locals are destroyed in
    // reverse order, so the log callback, which refers to batch, never outlives it.
    std::optional<BatchRun> batch;
    std::optional<VideoProcessor> processor;
    try {
        // Lines logged while the processor is still being constructed find no batch yet and are
        // reported without an input name.
        processor.emplace([&](const std::string& line) {
            if (batch)
                batch->engine_line(line);
            else
                reporter.log("", line);
        });
    } catch (const std::exception& error) {
        reporter.error("", error.what());
        return signals.count() > 0 ? signals.exit_status() : exit_failure;
    }
    batch.emplace(request, reporter, *processor, plan_file ? &*plan_file : nullptr);

    std::size_t failed = 0;
    // An interrupt that came before this point starts no job at all.
    bool cancelled = signals.count() > 0;
    {
        CancelOnInterrupt watcher(*processor, signals, [&reporter](int interrupts) {
            reporter.error("", interrupt_notice(interrupts));
        });
        std::vector<std::string> inputs;
        for (const Job& job : jobs)
            inputs.push_back(job.input);
        // Gets all the inputs before the first job runs, then is asked about one output per job. A
        // returned text refuses that job, which counts as failed while the batch goes on.
        BatchOutputs outputs(std::move(inputs));
        for (std::size_t i = 0; i < jobs.size() && !cancelled; ++i) {
            JobStatus status;
            std::optional<std::string> refused;
            if (!request.dry_run && jobs.size() > 1)
                refused = outputs.claim(jobs[i].output);
            if (refused) {
                status = batch->refuse(jobs[i], i + 1, jobs.size(), *refused);
            } else {
                status = batch->run(jobs[i], i + 1, jobs.size());
            }
            if (status == JobStatus::failed)
                ++failed;
            // After an interrupt a job that did not succeed was stopped by it, and the inputs
            // after it are not started; a job that succeeded had finished its output first.
            cancelled = status == JobStatus::cancelled ||
                        (signals.count() > 0 && (status != JobStatus::ok || i + 1 < jobs.size()));
        }
    }
    // A job can also end as cancelled with no signal counted; then there is no signal number to
    // return.
    if (cancelled)
        return signals.count() > 0 ? signals.exit_status() : exit_cancelled;
    if (jobs.size() > 1 && !request.json) {
        reporter.line(std::to_string(jobs.size() - failed) + " of " + std::to_string(jobs.size()) +
                      " inputs done" + (failed ? ", " + std::to_string(failed) + " failed" : ""));
    }
    return failed == 0 ? exit_success : exit_failure;
}

}  // namespace tarnwick::cli
