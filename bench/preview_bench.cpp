// Measures the preview's sound analysis against the silence detector's own pass, and the time to
// plan again and redraw the preview window after a setting changes.
//
//   preview_bench analyze INPUT   one analysis (probe + one decode into the envelope)
//   preview_bench detect INPUT    plan_cut's probe and silence detector pass, for comparison
//   preview_bench replan INPUT    analyses, then times control changes in the window (offscreen)
//
// Each prints one line of key=value figures; bench/preview_bench.sh runs them and makes the table.
#include <sys/resource.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QEvent>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/preview/preview_window.h"
#include "app/preview/setting_box.h"
#include "app/preview/timeline_view.h"
#include "app/text_variable.h"
#include "engine/analysis/sound_analysis.h"
#include "engine/render/fast_render.h"
#include "engine/video_processor.h"

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// On Linux ru_maxrss is in kilobytes. For RUSAGE_CHILDREN it is the peak of the largest child
// already waited for, not a sum over the children.
long peak_rss_kb(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

int analyze(const std::string& input) {
    VideoProcessor processor([](const std::string&) {});
    const auto start = Clock::now();
    AnalysisOutcome outcome = analyze_sound(processor, input);
    // The clock stops here, so the search for silences in the printf below is not part of wall.
    const double wall = seconds_since(start);
    if (!outcome.analysis) {
        std::fprintf(stderr, "analysis failed: %s\n", outcome.error.c_str());
        return 1;
    }
    std::printf(
        "input_seconds=%.3f wall=%.3f envelope_bytes=%zu rss_self_kb=%ld "
        "rss_children_kb=%ld silences=%zu\n",
        outcome.analysis->input.duration, wall, outcome.analysis->envelope.memory_bytes(),
        peak_rss_kb(RUSAGE_SELF), peak_rss_kb(RUSAGE_CHILDREN),
        find_silent_periods(*outcome.analysis, SilenceSettings{}).size());
    return 0;
}

int detect(const std::string& input) {
    VideoProcessor processor([](const std::string&) {});
    const auto start = Clock::now();
    // The same default settings as in analyze, so the two silences counts can be set side by side.
    PlanOutcome outcome = plan_cut(processor, input, SilenceSettings{});
    const double wall = seconds_since(start);
    if (!outcome.plan) {
        std::fprintf(stderr, "detection failed: %s\n", outcome.error.c_str());
        return 1;
    }
    std::printf("input_seconds=%.3f wall=%.3f rss_self_kb=%ld rss_children_kb=%ld silences=%zu\n",
                outcome.plan->input.duration, wall, peak_rss_kb(RUSAGE_SELF),
                peak_rss_kb(RUSAGE_CHILDREN), outcome.plan->silent_periods.size());
    return 0;
}

// Counts the paint events a widget gets: each measured change must have drawn the timeline.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    // Returning false hands the event on, so the timeline still paints itself and counting does
    // not change what is measured.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Takes a copy because it sorts. An even count gives the upper of the two middle values: for 1, 2,
// 3, 4 it is index 2, so 3. An empty list gives 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// QApplication keeps a reference to argc, so the parameter has to live as long as app does; here
// both last until the function returns.
int replan(int argc, char** argv, const std::string& input) {
    // Must come before QApplication, which picks its platform while it is built. The last argument
    // 0 leaves a platform already set in the environment in place.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // Declared before the window, so these variables are destroyed after it; links carries their
    // addresses into it.
    TextVariable input_var(QString::fromStdString(input));
    TextVariable output_var;
    PreviewWindow::Links links;
    links.input = &input_var;
    links.output = &output_var;
    links.log = [](const std::string&) {};
    PreviewWindow window(links);
    window.resize(1280, 720);
    window.show();
    window.load(QString::fromStdString(input));
    // Keeps the event loop turning, at most 50 ms a round, until an analysis is there. No analysis
    // running and none present after a round means that it failed.
    while (window.analysing() || window.analysis() == nullptr) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!window.analysing() && window.analysis() == nullptr) {
            std::fprintf(stderr, "analysis failed\n");
            return 1;
        }
    }
    // Handles what is still queued from loading, so that it is not charged to the first measured
    // change.
    QCoreApplication::processEvents();

    // A user's tuning: the threshold in steps, the minimum, the margins; each change is planned
    // again and drawn before the next one.
    struct Change {
        // Besides being the box to set, the pointer tells the planning-only pass which setting the
        // value belongs to.
        QDoubleSpinBox* box;
        double value;
    };
    std::vector<Change> changes;
    for (double db = -30.0; db >= -45.0; db -= 0.5)
        changes.push_back({window.threshold_spin, db});
    // Starts one step above -45, where the downward sweep ended: setting a spin box to the value
    // it already has emits no change signal, so nothing would be measured.
    for (double db = -44.5; db <= -20.0; db += 0.5)
        changes.push_back({window.threshold_spin, db});
    // Steps of 0.05 have no exact binary form, so rounding in the running sum decides whether the
    // end value itself is still reached. The printed count is taken from the list and stays right
    // either way.
    for (double min = 0.55; min <= 1.5; min += 0.05)
        changes.push_back({window.min_silence_spin, min});
    for (double lead = 0.0; lead <= 0.3; lead += 0.02)
        changes.push_back({window.lead_spin, lead});
    for (double tail = 0.1; tail <= 0.5; tail += 0.02)
        changes.push_back({window.tail_spin, tail});

    PaintCounter counter;
    // Installed only now, so the paints of loading are not counted. Paints of other widgets are
    // not seen at all.
    window.timeline->installEventFilter(&counter);
    // Planning alone, without the window.
    {
        std::vector<double> times;
        for (const Change& change : changes) {
            // The boxes are not touched in this pass, so every change starts from the same window
            // settings and alters one value. In run below the changes add up: the last threshold
            // stays in its box while the minimum and the margins are swept.
            SilenceSettings settings = window.settings();
            // Only a threshold change clears automatic; the other changes keep what the window
            // has.
            if (change.box == window.threshold_spin) {
                settings.threshold_db = change.value;
                settings.automatic = false;
            } else if (change.box == window.min_silence_spin)
                settings.min_silence = change.value;
            else if (change.box == window.lead_spin)
                settings.lead = change.value;
            else
                settings.tail = change.value;
            QElapsedTimer timer;
            timer.start();
            // Only this call is timed; copying and editing the settings is done before the timer
            // starts.
            const CutPlan plan = plan_from_analysis(*window.analysis(), settings);
            times.push_back(timer.nsecsElapsed() / 1e6);
        }
        // The zeros for paints and segments are fixed text, since nothing is drawn here. Taking
        // the maximum needs at least one time, which the sweeps above guarantee.
        std::printf("view=plan-only changes=%zu paints=0 median_ms=%.2f max_ms=%.2f segments=0\n",
                    times.size(), median(times), *std::max_element(times.begin(), times.end()));
    }
    // Plays the whole list of changes through the boxes and prints one line for the view. Slots
    // connected directly to a box run inside setValue, so the first reading covers their work; the
    // second, taken after the queued events have run, also includes the drawing.
    auto run = [&](const char* view) {
        std::vector<double> times;
        std::vector<double> plan_times;
        // Counted afresh for each view, so paints can be compared with changes on the same line.
        counter.paints = 0;
        for (const Change& change : changes) {
            QElapsedTimer timer;
            timer.start();
            change.box->setValue(change.value);
            const double planned = timer.nsecsElapsed() / 1e6;
            // Runs the drawing the change asked for (the timeline, the summary, the box).
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            times.push_back(timer.nsecsElapsed() / 1e6);
            plan_times.push_back(planned);
        }
        // The segment count belongs to the plan that stands after the last change, or is 0 without
        // a plan.
        std::printf(
            "view=%s changes=%zu paints=%d plan_median_ms=%.2f median_ms=%.2f "
            "max_ms=%.2f segments=%zu\n",
            view, times.size(), counter.paints, median(plan_times), median(times),
            *std::max_element(times.begin(), times.end()),
            window.plan() ? window.plan()->frames.segments.size() : 0);
    };
    window.restore_defaults();
    run("whole");
    // The first run left its last values in the boxes; without this the zoomed run would start
    // from other settings and its times would not compare.
    window.restore_defaults();
    window.timeline->zoom_by(60.0, window.timeline->width() / 2);
    run("zoomed");
    return 0;
}

}  // namespace

// Exits with 2 for a wrong command line and with 1 when the chosen measurement fails.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s analyze|detect|replan INPUT\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string input = argv[2];
    if (mode == "analyze")
        return analyze(input);
    if (mode == "detect")
        return detect(input);
    if (mode == "replan")
        return replan(argc, argv, input);
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
