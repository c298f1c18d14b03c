/*
 * Presents the course of each job either as text for people or as JSON lines for programs.
 * Reporter owns the writing: it guards both streams with one mutex and wipes the progress figure
 * from the terminal before other output. JobReport sits on top and remembers the current job and
 * its start time, so start must be called before its other methods. The calls that end a job
 * return the JobStatus by which the batch counts failures and decides whether to go on.
 */
#include "cli/render_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "engine/analysis/speech_levels_text.h"
#include "engine/number_text.h"
#include "engine/render/filter_script.h"

#ifdef _WIN32
#include <io.h>
// The same terminal test has another name and header on each platform; the constructor uses this
// one name for both.
#define TARNWICK_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define TARNWICK_ISATTY(fd) isatty(fd)
#endif

namespace tarnwick::cli {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

const std::string kCancelled = "Cancelled by user";

std::string seconds_text(double seconds, int decimals = 2) {
    return fixed(seconds, decimals) + "s";
}

// Rounds to whole seconds before splitting, so 59.6 gives "1:00" and not "0:60". 3725 gives
// "1:02:05", and negative times give "0:00".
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

}  // namespace

Reporter::Reporter(std::ostream& out, std::ostream& err, bool json_lines)
    : out_(out), err_(err), json_(json_lines) {
#ifdef _WIN32
    terminal_ = TARNWICK_ISATTY(1) && TARNWICK_ISATTY(2);
#else
    // Both streams have to be terminals, because the figure is drawn on one and wiped before lines
    // on the other. With the output piped into a file, no figure is shown.
    terminal_ = TARNWICK_ISATTY(STDOUT_FILENO) && TARNWICK_ISATTY(STDERR_FILENO);
#endif
}

void Reporter::event(json object) {
    std::lock_guard lock(mutex_);
    clear_progress();
    // The indent of -1 keeps the object on one line, as JSON lines need. Bytes that are not valid
    // UTF-8, which a file name may contain, are replaced; the default handler would throw. endl
    // flushes, so a reading program gets each event at once.
    out_ << object.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

void Reporter::line(const std::string& text) {
    std::lock_guard lock(mutex_);
    clear_progress();
    out_ << text << std::endl;
}

void Reporter::error(const std::string& input, const std::string& text) {
    // event locks mutex_ itself, so it must be done before the lock below is taken. With --json
    // the message goes out twice: as an event on the output and as text on the error stream.
    if (json_)
        event({{"event", "error"}, {"input", input}, {"message", text}});
    std::lock_guard lock(mutex_);
    clear_progress();
    err_ << text << std::endl;
}

void Reporter::log(const std::string& input, const std::string& text) {
    if (json_)
        event({{"event", "log"}, {"input", input}, {"line", text}});
    else
        line(text);
}

// Called with the share done, from 0 to 1, and the seconds elapsed. JSON gets an event at
// intervals, a terminal gets one line that is redrawn in place, and redirected text output gets
// nothing.
void Reporter::progress(const std::string& input, double fraction, double elapsed) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Assumes the rest runs at the speed so far: 30 seconds for 0.25 leave 30 * 0.75 / 0.25 = 90.
    // At 0 there is no speed to go by, and -1 stands for unknown.
    double eta = fraction > 0.0 ? elapsed * (1.0 - fraction) / fraction : -1.0;
    if (json_) {
        auto now = Clock::now();
        // At most one event per half second, except that the final 100 % is not held back.
        if (fraction < 1.0 && now - last_json_progress_ < std::chrono::milliseconds(500))
            return;
        last_json_progress_ = now;
        json object = {{"event", "progress"},
                       {"input", input},
                       {"percent", std::round(fraction * 1000.0) / 10.0},
                       {"elapsed_seconds", std::round(elapsed * 10.0) / 10.0}};
        // An unknown remaining time is written as null, so the key is present in every progress
        // event.
        object["eta_seconds"] = eta >= 0.0 ? json(std::round(eta * 10.0) / 10.0) : json();
        event(std::move(object));
        return;
    }
    if (!terminal_)
        return;
    char buffer[128];
    // The carriage return puts the figure over the previous one, and the padded percentage keeps
    // the columns in place.
    std::snprintf(buffer, sizeof buffer, "\r%5.1f%%  elapsed %s  ETA %s", fraction * 100.0,
                  clock_text(elapsed).c_str(), eta >= 0.0 ? clock_text(eta).c_str() : "--:--");
    // Locked only here, since the JSON branch above goes through event, which takes the same
    // mutex.
    std::lock_guard lock(mutex_);
    err_ << buffer << std::flush;
    // Tells the next writer that a figure stands on the line and has to be wiped first.
    progress_shown_ = true;
}

// For callers that do not hold the mutex, unlike clear_progress.
void Reporter::end_progress() {
    std::lock_guard lock(mutex_);
    clear_progress();
}

// The caller must hold mutex_. Does nothing unless a figure is showing, so the escape sequence,
// which returns to the line start and erases to its end, does not reach JSON or redirected output.
void Reporter::clear_progress() {
    if (progress_shown_) {
        err_ << "\r\x1b[K" << std::flush;
        progress_shown_ = false;
    }
}

void JobReport::start(const Job& job, std::size_t number, std::size_t count) {
    job_ = job;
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

double JobReport::elapsed() const {
    // Measured on a steady clock, so a change of the system time does not distort it. It covers
    // planning and probing as well as rendering.
    return std::chrono::duration<double>(Clock::now() - started_).count();
}

JobStatus JobReport::failed(const std::string& message) {
    reporter_.end_progress();
    // error wants the input named in its text, while the result event below has it in a field of
    // its own and carries the bare message.
    reporter_.error(job_.input, "✗ " + job_.input + ": " + message);
    if (reporter_.json_lines())
        reporter_.event({{"event", "result"},
                         {"input", job_.input},
                         {"success", false},
                         {"status", "failed"},
                         {"message", message}});
    return JobStatus::failed;
}

JobStatus JobReport::cancelled() {
    reporter_.end_progress();
    // The text leaves out the input, because a cancellation concerns the run rather than this one
    // file.
    reporter_.error(job_.input, kCancelled);
    if (reporter_.json_lines())
        reporter_.event({{"event", "result"},
                         {"input", job_.input},
                         {"success", false},
                         {"status", "cancelled"},
                         {"cancelled", true},
                         {"message", kCancelled}});
    return JobStatus::cancelled;
}

void JobReport::plan(const CutPlan& plan, double predicted) {
    // With --fast the segments are shown as they lie on the frame grid, otherwise in the seconds
    // that were planned. This choice has to be the same wherever segments are listed or counted
    // below.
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
        // fps is null for sound alone. "automatic" follows from the plan carrying measured levels,
        // and threshold_db is then the measured end_db instead of the value in settings_.
        json object = {{"event", "plan"},
                       {"input", job_.input},
                       {"input_duration", plan.input.duration},
                       {"fps", plan.frames.has_video ? json(plan.frames.fps) : json()},
                       {"silent_periods", plan.silent_periods.size()},
                       {"segments", segments},
                       {"predicted_duration", predicted},
                       {"automatic", plan.levels.has_value()},
                       {"threshold_db",
                        plan.levels ? json(plan.levels->end_db) : json(settings_.threshold_db)},
                       {"min_silence", settings_.min_silence},
                       {"lead", settings_.lead},
                       {"tail", settings_.tail}};
        // The keys from here on are added only when they apply, so a reader must expect them to be
        // absent.
        if (!request_.plan_file.empty())
            object["plan_file"] = request_.plan_file;
        if (!plan.overrides.empty()) {
            json edits = json::array();
            for (const PlanOverride& edit : plan.overrides)
                edits.push_back({{"start", edit.start}, {"end", edit.end}, {"keep", edit.keep}});
            object["overrides"] = std::move(edits);
        }
        if (plan.levels) {
            object["noise_floor_db"] = plan.levels->noise_floor_db;
            object["speech_level_db"] = plan.levels->speech_level_db;
            object["separable"] = plan.levels->separable;
            if (!plan.levels->separable)
                object["warning"] = too_close_warning(*plan.levels);
        }
        // The script is built from the frame grid, so it belongs to --fast, and only a dry run
        // prints it.
        if (snapped && request_.dry_run)
            object["filter_script"] = build_filter_script(plan.frames);
        reporter_.event(std::move(object));
        return;
    }
    if (plan.levels)
        reporter_.line(speech_levels_line(*plan.levels));
    // A plan from a file lists no silences, so a count would read 0 and mislead.
    if (request_.plan_file.empty())
        reporter_.line("Found " + std::to_string(plan.silent_periods.size()) + " silent periods");
    else
        reporter_.line("Cut as planned in " + request_.plan_file);
    // Counts the same list that the loop below indexes; if the two choices differed, the loop
    // could run past the end of the shorter one.
    const std::size_t count = snapped ? plan.frames.segments.size() : plan.segments.size();
    if (request_.dry_run) {
        reporter_.line("Will keep " + std::to_string(count) + " segments" +
                       (snapped ? " (on the frame grid):" : ":"));
        for (std::size_t i = 0; i < count; ++i) {
            double start = snapped ? plan.frames.time_of(plan.frames.segments[i].first_frame)
                                   : plan.segments[i].start;
            double end = snapped ? plan.frames.time_of(plan.frames.segments[i].end_frame)
                                 : plan.segments[i].end;
            reporter_.line("  Segment " + std::to_string(i + 1) + ": " + seconds_text(start, 3) +
                           " to " + seconds_text(end, 3) +
                           " (duration: " + seconds_text(end - start, 3) + ")");
        }
    } else {
        reporter_.line("Will keep " + std::to_string(count) + " segments");
    }
    // An input of 60 seconds with 45 predicted is shown as removing 15.
    reporter_.line("Predicted output length: " + seconds_text(predicted, 3) + " (input " +
                   seconds_text(plan.input.duration, 3) + ", removes " +
                   seconds_text(plan.input.duration - predicted, 3) + ")");
}

// Counts as success. facts is null for a dry run or when the copy's lengths are not known.
JobStatus JobReport::nothing_cut(const StreamFacts* facts) {
    reporter_.end_progress();
    // Outside a dry run the caller must have finished the copy already, since the message says
    // that it was made.
    const bool written = !request_.dry_run;
    const std::string message = written
                                    ? "Nothing to cut: the input was copied whole to " + job_.output
                                    : "Nothing to cut: the output would be the whole input";
    if (reporter_.json_lines()) {
        json object = {{"event", "result"},
                       {"input", job_.input},
                       {"output", written ? json(job_.output) : json()},
                       {"success", true},
                       {"status", "nothing_cut"},
                       {"message", message},
                       {"elapsed_seconds", elapsed()}};
        if (request_.dry_run)
            object["dry_run"] = true;
        // A null pointer or a negative length both become null, so no made-up number reaches the
        // reader.
        object["video_duration"] =
            facts && facts->video_duration >= 0 ? json(facts->video_duration) : json();
        object["audio_duration"] =
            facts && facts->audio_duration >= 0 ? json(facts->audio_duration) : json();
        reporter_.event(std::move(object));
    } else {
        reporter_.line(message);
    }
    return JobStatus::ok;
}

// Text output needs nothing more, since plan has already printed the predicted length; JSON still
// gets a result event to close the job.
JobStatus JobReport::dry_run_done(double predicted) {
    if (reporter_.json_lines())
        reporter_.event({{"event", "result"},
                         {"input", job_.input},
                         {"success", true},
                         {"status", "planned"},
                         {"dry_run", true},
                         {"predicted_duration", predicted}});
    return JobStatus::ok;
}

// facts may be null and planned may be negative; both mean unknown. JSON then shows null, while
// the text simply leaves that part out.
JobStatus JobReport::rendered(const std::string& mode, const StreamFacts* facts, double planned,
                              const std::string& message) {
    reporter_.end_progress();
    if (reporter_.json_lines()) {
        json object = {{"event", "result"},
                       {"input", job_.input},
                       {"output", job_.output},
                       {"success", true},
                       {"status", "done"},
                       {"mode", mode},
                       {"message", message},
                       {"planned_duration", planned >= 0.0 ? json(planned) : json()},
                       {"elapsed_seconds", elapsed()}};
        object["video_duration"] =
            facts && facts->video_duration >= 0 ? json(facts->video_duration) : json();
        object["audio_duration"] =
            facts && facts->audio_duration >= 0 ? json(facts->audio_duration) : json();
        reporter_.event(std::move(object));
        return JobStatus::ok;
    }
    // Built up piece by piece from what is known, in full for example "✓ b.mp4: video 24.000s,
    // audio 24.000s, planned 24.000s (0:07)". Measured and planned lengths stand side by side so
    // that a difference shows.
    std::string text = "✓ " + job_.output;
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
    return JobStatus::ok;
}

}  // namespace tarnwick::cli
