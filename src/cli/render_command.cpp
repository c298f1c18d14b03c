#include "cli/render_command.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <system_error>

#include "cli/cancel_on_interrupt.h"
#include "cli/interrupt_signals.h"
#include "cli/remove_silence_command.h"
#include "engine/fast_render.h"
#include "engine/filter_script.h"
#include "engine/number_text.h"
#include "engine/video_processor.h"

#ifdef _WIN32
#include <io.h>
#define TARNWICK_ISATTY(fd) _isatty(fd)
#else
#include <fcntl.h>
#include <unistd.h>
#define TARNWICK_ISATTY(fd) isatty(fd)
#endif

namespace tarnwick::cli {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

const std::string kCancelled = "Cancelled by user";

std::string seconds_text(double seconds, int decimals = 2) {
    return fixed(seconds, decimals) + "s";
}

std::string clock_text(double seconds) {
    long total = std::lround(std::max(0.0, seconds));
    char buffer[32];
    if (total >= 3600)
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld", total / 60, total % 60);
    return buffer;
}

// Everything this command prints goes through here: plain lines, or one JSON object per line;
// a progress line on the terminal that other lines clear first. Any thread may call it.
class Reporter {
public:
    Reporter(std::ostream& out, std::ostream& err, bool json_lines)
        : out_(out), err_(err), json_(json_lines) {
#ifdef _WIN32
        terminal_ = TARNWICK_ISATTY(1) && TARNWICK_ISATTY(2);
#else
        terminal_ = TARNWICK_ISATTY(STDOUT_FILENO) && TARNWICK_ISATTY(STDERR_FILENO);
#endif
    }

    bool json_lines() const {
        return json_;
    }

    void event(json object) {
        std::lock_guard lock(mutex_);
        clear_progress();
        out_ << object.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
    }

    void line(const std::string& text) {
        std::lock_guard lock(mutex_);
        clear_progress();
        out_ << text << std::endl;
    }

    // One line on standard error (in JSON mode also an "error" event on standard output).
    void error(const std::string& input, const std::string& text) {
        if (json_)
            event({{"event", "error"}, {"input", input}, {"message", text}});
        std::lock_guard lock(mutex_);
        clear_progress();
        err_ << text << std::endl;
    }

    void log(const std::string& input, const std::string& text) {
        if (json_)
            event({{"event", "log"}, {"input", input}, {"line", text}});
        else
            line(text);
    }

    void progress(const std::string& input, double fraction, double elapsed) {
        fraction = std::clamp(fraction, 0.0, 1.0);
        double eta = fraction > 0.0 ? elapsed * (1.0 - fraction) / fraction : -1.0;
        if (json_) {
            auto now = Clock::now();
            if (fraction < 1.0 && now - last_json_progress_ < std::chrono::milliseconds(500))
                return;
            last_json_progress_ = now;
            json object = {{"event", "progress"},
                           {"input", input},
                           {"percent", std::round(fraction * 1000.0) / 10.0},
                           {"elapsed_seconds", std::round(elapsed * 10.0) / 10.0}};
            object["eta_seconds"] = eta >= 0.0 ? json(std::round(eta * 10.0) / 10.0) : json();
            event(std::move(object));
            return;
        }
        if (!terminal_)
            return;
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, "\r%5.1f%%  elapsed %s  ETA %s", fraction * 100.0,
                      clock_text(elapsed).c_str(), eta >= 0.0 ? clock_text(eta).c_str() : "--:--");
        std::lock_guard lock(mutex_);
        err_ << buffer << std::flush;
        progress_shown_ = true;
    }

    void end_progress() {
        std::lock_guard lock(mutex_);
        clear_progress();
    }

private:
    void clear_progress() {
        if (progress_shown_) {
            err_ << "\r\x1b[K" << std::flush;
            progress_shown_ = false;
        }
    }

    std::ostream& out_;
    std::ostream& err_;
    bool json_;
    bool terminal_ = false;
    bool progress_shown_ = false;
    Clock::time_point last_json_progress_{};
    std::mutex mutex_;
};

std::optional<std::string> check_input(const std::string& input_path) {
    std::error_code ec;
    if (!fs::exists(input_path, ec))
        return "Input file not found: " + input_path;
    if (fs::is_directory(input_path, ec))
        return "Input is a directory: " + input_path;
    std::ifstream probe(input_path, std::ios::binary);
    if (!probe)
        return "Input file cannot be read: " + input_path;
    return std::nullopt;
}

// Whether files can be created in `folder`: tried for real, since permission bits do not tell
// (an administrator ignores them, a read-only mount does not show in them).
std::optional<std::string> check_output_folder(const fs::path& folder) {
    std::error_code ec;
    const fs::path dir = folder.empty() ? fs::path(".") : folder;
    if (!fs::exists(dir, ec))
        return "Output folder does not exist: " + dir.string();
    if (!fs::is_directory(dir, ec))
        return "Output folder is not a folder: " + dir.string();
    const fs::path probe =
        dir / (".tarnwick_write_test_" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    {
        std::ofstream file(probe, std::ios::binary);
        if (!file)
            return "Output folder is not writable: " + dir.string();
    }
    fs::remove(probe, ec);
    return std::nullopt;
}

std::optional<std::string> check_output(const std::string& input_path,
                                        const std::string& output_path) {
    std::error_code ec;
    if (fs::is_directory(output_path, ec))
        return "Output is a directory: " + output_path;
    if (fs::exists(output_path, ec) && fs::equivalent(input_path, output_path, ec))
        return "Output must not be the input file: " + output_path;
    if (output_path.empty())
        return std::string("No output file given");
    const fs::path input_absolute = fs::absolute(input_path, ec);
    const fs::path output_absolute = fs::absolute(output_path, ec);
    if (!ec &&
        fs::weakly_canonical(input_absolute, ec) == fs::weakly_canonical(output_absolute, ec))
        return "Output must not be the input file: " + output_path;
    return check_output_folder(fs::path(output_path).parent_path());
}

std::string short_number(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    return buffer;
}

struct Job {
    std::string input;
    std::string output;
};

enum class JobStatus { ok, failed, cancelled };

class BatchRun {
public:
    BatchRun(const RenderRequest& request, Reporter& reporter, VideoProcessor& processor)
        : request_(request), reporter_(reporter), processor_(processor) {
        if (request.threshold_db)
            settings_.threshold_db = *request.threshold_db;
        if (request.min_silence)
            settings_.min_silence = *request.min_silence;
        if (request.lead)
            settings_.lead = *request.lead;
        if (request.tail)
            settings_.tail = *request.tail;
    }

    // Lines the engine logs, routed to the reporter; the default path's lines also drive its
    // progress figure and give its planned length.
    void engine_line(const std::string& text) {
        reporter_.log(current_input_, text);
        if (!tracking_default_path_)
            return;
        static const std::string keep = "Will keep ";
        static const std::string extracting = "Extracting segment ";
        static const std::string expected = "Expected duration: ";
        if (text.rfind(keep, 0) == 0) {
            planned_segments_ = std::atoi(text.c_str() + keep.size());
        } else if (text.rfind(extracting, 0) == 0 && planned_segments_ > 0) {
            int n = std::atoi(text.c_str() + extracting.size());
            reporter_.progress(current_input_, (n - 1.0) / planned_segments_, elapsed());
        } else if (text.rfind(expected, 0) == 0) {
            default_expected_ = std::atof(text.c_str() + expected.size());
        }
    }

    // Reports a job that is refused before it starts.
    JobStatus refuse(const Job& job, std::size_t number, std::size_t count,
                     const std::string& message) {
        announce(job, number, count);
        return fail(job, "Error: " + message);
    }

    JobStatus run(const Job& job, std::size_t number, std::size_t count) {
        announce(job, number, count);
        if (auto problem = check_input(job.input))
            return fail(job, "Error: " + *problem);
        if (!request_.dry_run) {
            if (auto problem = check_output(job.input, job.output))
                return fail(job, "Error: " + *problem);
        }
        if (request_.fast || request_.dry_run)
            return run_planned(job);
        return run_default(job);
    }

private:
    void announce(const Job& job, std::size_t number, std::size_t count) {
        current_input_ = job.input;
        started_ = Clock::now();
        if (reporter_.json_lines()) {
            reporter_.event({{"event", "start"},
                             {"input", job.input},
                             {"output", request_.dry_run ? json() : json(job.output)},
                             {"index", number},
                             {"count", count},
                             {"mode", request_.fast ? "fast" : "default"}});
        } else {
            reporter_.line("[" + std::to_string(number) + "/" + std::to_string(count) + "] " +
                           job.input + (request_.dry_run ? "" : " -> " + job.output));
        }
    }

    double elapsed() const {
        return std::chrono::duration<double>(Clock::now() - started_).count();
    }

    JobStatus fail(const Job& job, const std::string& message) {
        reporter_.end_progress();
        reporter_.error(job.input, "✗ " + job.input + ": " + message);
        if (reporter_.json_lines())
            reporter_.event({{"event", "result"},
                             {"input", job.input},
                             {"success", false},
                             {"message", message}});
        return JobStatus::failed;
    }

    JobStatus cancelled(const Job& job) {
        reporter_.end_progress();
        reporter_.error(job.input, kCancelled);
        if (reporter_.json_lines())
            reporter_.event({{"event", "result"},
                             {"input", job.input},
                             {"success", false},
                             {"cancelled", true},
                             {"message", kCancelled}});
        return JobStatus::cancelled;
    }

    void report_plan(const Job& job, const CutPlan& plan, double predicted) {
        const bool snapped = request_.fast;
        if (reporter_.json_lines()) {
            json segments = json::array();
            if (snapped && plan.frames.has_video) {
                for (const FrameSegment& s : plan.frames.segments)
                    segments.push_back({{"start", plan.frames.time_of(s.first_frame)},
                                        {"end", plan.frames.time_of(s.end_frame)},
                                        {"first_frame", s.first_frame},
                                        {"end_frame", s.end_frame}});
            } else if (snapped) {
                // Sound alone: no frames to count.
                for (const FrameSegment& s : plan.frames.segments)
                    segments.push_back({{"start", plan.frames.time_of(s.first_frame)},
                                        {"end", plan.frames.time_of(s.end_frame)}});
            } else {
                for (const KeepSegment& s : plan.segments)
                    segments.push_back({{"start", s.start}, {"end", s.end}});
            }
            json object = {{"event", "plan"},
                           {"input", job.input},
                           {"input_duration", plan.input.duration},
                           {"fps", plan.frames.has_video ? json(plan.frames.fps) : json()},
                           {"silent_periods", plan.silent_periods.size()},
                           {"segments", segments},
                           {"predicted_duration", predicted},
                           {"threshold_db", settings_.threshold_db},
                           {"min_silence", settings_.min_silence},
                           {"lead", settings_.lead},
                           {"tail", settings_.tail}};
            if (snapped && request_.dry_run)
                object["filter_script"] = build_filter_script(plan.frames);
            reporter_.event(std::move(object));
            return;
        }
        reporter_.line("Found " + std::to_string(plan.silent_periods.size()) + " silent periods");
        const std::size_t count = snapped ? plan.frames.segments.size() : plan.segments.size();
        if (request_.dry_run) {
            reporter_.line("Will keep " + std::to_string(count) + " segments" +
                           (snapped ? " (on the frame grid):" : ":"));
            for (std::size_t i = 0; i < count; ++i) {
                double start = snapped ? plan.frames.time_of(plan.frames.segments[i].first_frame)
                                       : plan.segments[i].start;
                double end = snapped ? plan.frames.time_of(plan.frames.segments[i].end_frame)
                                     : plan.segments[i].end;
                reporter_.line("  Segment " + std::to_string(i + 1) + ": " +
                               seconds_text(start, 3) + " to " + seconds_text(end, 3) +
                               " (duration: " + seconds_text(end - start, 3) + ")");
            }
        } else {
            reporter_.line("Will keep " + std::to_string(count) + " segments");
        }
        reporter_.line("Predicted output length: " + seconds_text(predicted, 3) + " (input " +
                       seconds_text(plan.input.duration, 3) + ", removes " +
                       seconds_text(plan.input.duration - predicted, 3) + ")");
    }

    void report_result(const Job& job, const std::string& mode, const StreamFacts* facts,
                       double planned, const std::string& message) {
        reporter_.end_progress();
        if (reporter_.json_lines()) {
            json object = {{"event", "result"},
                           {"input", job.input},
                           {"output", job.output},
                           {"success", true},
                           {"mode", mode},
                           {"message", message},
                           {"planned_duration", planned >= 0.0 ? json(planned) : json()},
                           {"elapsed_seconds", elapsed()}};
            object["video_duration"] =
                facts && facts->video_duration >= 0 ? json(facts->video_duration) : json();
            object["audio_duration"] =
                facts && facts->audio_duration >= 0 ? json(facts->audio_duration) : json();
            reporter_.event(std::move(object));
            return;
        }
        std::string text = "✓ " + job.output;
        if (facts && facts->has_video) {
            text += ": video " + seconds_text(facts->video_duration, 3) + ", audio " +
                    seconds_text(facts->audio_duration, 3);
        } else if (facts) {
            text += ": audio " + seconds_text(facts->audio_duration, 3);
        }
        if (planned >= 0.0)
            text += ", planned " + seconds_text(planned, 3);
        text += " (" + clock_text(elapsed()) + ")";
        reporter_.line(text);
    }

    JobStatus run_planned(const Job& job) {
        PlanOutcome planned = plan_cut(processor_, job.input, settings_);
        if (planned.cancelled)
            return cancelled(job);
        if (!planned.plan)
            return fail(job, planned.error);
        const CutPlan& plan = *planned.plan;
        if (plan.silent_periods.empty()) {
            // As the default path: nothing to cut, nothing written.
            if (reporter_.json_lines())
                reporter_.event({{"event", "result"},
                                 {"input", job.input},
                                 {"success", true},
                                 {"message", "No silence found in the video."},
                                 {"predicted_duration", plan.input.duration}});
            else
                reporter_.line("No silence found in the video. No output file was created.");
            return JobStatus::ok;
        }
        const double predicted =
            request_.fast ? plan.frames.duration() : rendered_length(plan.segments);
        report_plan(job, plan, predicted);
        if (request_.dry_run) {
            if (reporter_.json_lines())
                reporter_.event({{"event", "result"},
                                 {"input", job.input},
                                 {"success", true},
                                 {"dry_run", true},
                                 {"predicted_duration", predicted}});
            return JobStatus::ok;
        }
        if (plan.frames.segments.empty())
            return fail(job, "Error: No non-silent content found in video");

        const double total = plan.frames.duration();
        RenderOutcome rendered = render_fast(
            processor_, job.input, job.output, plan.frames,
            [&](double seconds) { reporter_.progress(job.input, seconds / total, elapsed()); });
        if (rendered.cancelled)
            return cancelled(job);
        if (!rendered.success)
            return fail(job, rendered.message);
        report_result(job, rendered.used_fallback ? "fast-fallback" : "fast",
                      rendered.output ? &*rendered.output : nullptr, total, rendered.message);
        return JobStatus::ok;
    }

    JobStatus run_default(const Job& job) {
        tracking_default_path_ = true;
        planned_segments_ = 0;
        default_expected_ = -1.0;
        ProcessingResult result = processor_.remove_silence_from_video(
            job.input, job.output, short_number(settings_.threshold_db) + "dB");
        tracking_default_path_ = false;
        if (result.message.find("Cancelled") != std::string::npos ||
            result.message.find("cancelled") != std::string::npos)
            return cancelled(job);
        if (!result.success)
            return fail(job, result.message);
        std::error_code ec;
        if (!fs::exists(job.output, ec)) {
            // No silence: the pipeline wrote nothing, by design.
            reporter_.end_progress();
            if (reporter_.json_lines())
                reporter_.event({{"event", "result"},
                                 {"input", job.input},
                                 {"success", true},
                                 {"message", result.message}});
            else
                reporter_.line(result.message);
            return JobStatus::ok;
        }
        std::optional<StreamFacts> facts = probe_streams(processor_, job.output);
        report_result(job, "default", facts ? &*facts : nullptr, default_expected_, result.message);
        return JobStatus::ok;
    }

    const RenderRequest& request_;
    Reporter& reporter_;
    VideoProcessor& processor_;
    SilenceSettings settings_;
    std::string current_input_;
    Clock::time_point started_{};
    bool tracking_default_path_ = false;
    int planned_segments_ = 0;
    double default_expected_ = -1.0;
};

}  // namespace

std::string default_output_name(const std::string& input_path) {
    return fs::path(input_path).stem().string() + "_no_silence.mp4";
}

int render_command(const RenderRequest& request, std::ostream& out, std::ostream& err) {
    Reporter reporter(out, err, request.json);

    std::vector<Job> jobs;
    if (!request.output_dir.empty()) {
        if (!request.dry_run) {
            std::error_code ec;
            if (!fs::exists(request.output_dir, ec))
                fs::create_directories(request.output_dir, ec);
            if (auto problem = check_output_folder(request.output_dir)) {
                reporter.error("", "Error: " + *problem);
                return exit_failure;
            }
        }
        for (const std::string& input : request.inputs)
            jobs.push_back(
                {input, (fs::path(request.output_dir) / default_output_name(input)).string()});
    } else {
        for (const std::string& input : request.inputs)
            jobs.push_back({input, request.output_path});
    }

    detach_standard_input();
    InterruptSignals signals;
    std::optional<BatchRun> batch;
    std::optional<VideoProcessor> processor;
    try {
        processor.emplace([&](const std::string& line) {
            if (batch)
                batch->engine_line(line);
            else
                reporter.log("", line);
        });
    } catch (const std::exception& error) {
        reporter.error("", error.what());
        return exit_failure;
    }
    batch.emplace(request, reporter, *processor);

    std::size_t failed = 0;
    bool was_cancelled = signals.count() > 0;
    {
        CancelOnInterrupt watcher(*processor, signals, [&reporter] {
            reporter.error("", "Interrupted: cancelling (press Ctrl-C again to quit at once)...");
        });
        // In a batch no output may replace one of the inputs or an output written before it
        // (two inputs with the same name in different folders).
        auto same_file_key = [](const std::string& path) {
            std::error_code ec;
            fs::path absolute = fs::absolute(path, ec);
            fs::path key = ec ? fs::path(path) : fs::weakly_canonical(absolute, ec);
            return ec ? fs::path(path) : key;
        };
        std::set<fs::path> inputs;
        for (const Job& job : jobs)
            inputs.insert(same_file_key(job.input));
        std::set<fs::path> outputs;
        for (std::size_t i = 0; i < jobs.size() && !was_cancelled; ++i) {
            JobStatus status;
            const fs::path output_key = same_file_key(jobs[i].output);
            if (!request.dry_run && jobs.size() > 1 && outputs.count(output_key)) {
                status = batch->refuse(jobs[i], i + 1, jobs.size(),
                                       "Another input of this run is written to " + jobs[i].output);
            } else if (!request.dry_run && jobs.size() > 1 && inputs.count(output_key)) {
                status = batch->refuse(jobs[i], i + 1, jobs.size(),
                                       "Output must not be an input file: " + jobs[i].output);
            } else {
                outputs.insert(output_key);
                status = batch->run(jobs[i], i + 1, jobs.size());
            }
            if (status == JobStatus::failed)
                ++failed;
            was_cancelled = status == JobStatus::cancelled || signals.count() > 0;
        }
    }
    if (was_cancelled)
        return exit_cancelled;
    if (jobs.size() > 1 && !request.json) {
        reporter.line(std::to_string(jobs.size() - failed) + " of " + std::to_string(jobs.size()) +
                      " inputs done" + (failed ? ", " + std::to_string(failed) + " failed" : ""));
    }
    return failed == 0 ? exit_success : exit_failure;
}

}  // namespace tarnwick::cli
