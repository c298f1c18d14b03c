#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/render_command.h"
#include "engine/render/fast_render.h"

namespace tarnwick::cli {

// One input of a batch and the file it is written to.
struct Job {
    std::string input;
    std::string output;
};

enum class JobStatus { ok, failed, cancelled };

// Everything the render command prints goes through here: plain lines, or one JSON object per
// line; a progress line on the terminal that other lines clear first. Any thread may call it.
class Reporter {
public:
    Reporter(std::ostream& out, std::ostream& err, bool json_lines);

    bool json_lines() const { return json_; }
    void event(nlohmann::json object);
    void line(const std::string& text);
    // One line on standard error (in JSON mode also an "error" event on standard output).
    void error(const std::string& input, const std::string& text);
    void log(const std::string& input, const std::string& text);
    // The progress line ("  42.0%  elapsed 0:12  ETA 0:16") on a terminal; a "progress" event,
    // at most every half second, in JSON mode.
    void progress(const std::string& input, double fraction, double elapsed);
    void end_progress();

private:
    void clear_progress();

    std::ostream& out_;
    std::ostream& err_;
    bool json_;
    bool terminal_ = false;
    bool progress_shown_ = false;
    std::chrono::steady_clock::time_point last_json_progress_{};
    std::mutex mutex_;
};

// What one job of a batch reports, as text lines or JSON events, timed from its start.
class JobReport {
public:
    JobReport(Reporter& reporter, const RenderRequest& request, const SilenceSettings& settings)
        : reporter_(reporter), request_(request), settings_(settings) {}

    // "[2/3] in.mp4 -> out.mp4", or the "start" event; starts the job's clock.
    void start(const Job& job, std::size_t number, std::size_t count);
    double elapsed() const;

    void log(const std::string& line) { reporter_.log(job_.input, line); }
    void progress(double fraction) { reporter_.progress(job_.input, fraction, elapsed()); }

    // The cut, with the predicted length (and with --dry-run every segment).
    void plan(const CutPlan& plan, double predicted);

    JobStatus failed(const std::string& message);
    JobStatus cancelled();
    // Nothing to cut: the input was copied whole to the output (`facts` its probe), or with
    // --dry-run nothing was written (`facts` null).
    JobStatus nothing_cut(const StreamFacts* facts);
    JobStatus dry_run_done(double predicted);
    // The written output as measured ("fast", "fast-fallback" or "default"); `planned` < 0 when
    // unknown.
    JobStatus rendered(const std::string& mode, const StreamFacts* facts, double planned,
                       const std::string& message);

private:
    Reporter& reporter_;
    const RenderRequest& request_;
    const SilenceSettings& settings_;
    Job job_;
    std::chrono::steady_clock::time_point started_{};
};

}  // namespace tarnwick::cli
