#include <nlohmann/json.hpp>
#include <optional>

#include "engine/timeline/timeline_writers.h"

namespace tarnwick {

namespace {

using json = nlohmann::ordered_json;

json rate_value(FrameRate rate) {
    return rate.known() ? json(rate.text()) : json();
}

}  // namespace

// The plan as data: the input's facts, the settings it was made with, the silences found and the
// kept segments on the frame grid, in seconds and in frames, with their places in the output.
TimelineText json_timeline(const TimelineContent& content) {
    const StreamFacts& facts = content.source.facts;
    const RenderPlan& frames = content.plan.frames;
    json input = {{"path", content.source.path},
                  {"duration", content.plan.input.duration},
                  {"has_video", facts.has_video},
                  {"has_audio", facts.has_audio},
                  {"frame_rate", rate_value(content.rate)},
                  {"average_frame_rate", rate_value(facts.average_frame_rate)},
                  {"fps", frames.fps},
                  {"frames", content.source_length},
                  {"timecode", facts.timecode.empty() ? json() : json(facts.timecode)}};
    if (facts.has_video) {
        input["width"] = facts.width;
        input["height"] = facts.height;
        input["pixel_aspect"] = facts.pixel_aspect.text();
        input["display_aspect"] =
            display_aspect(facts.width, facts.height, facts.pixel_aspect).text();
    }
    if (facts.has_audio) {
        input["sample_rate"] = facts.audio_sample_rate;
        input["audio_channels"] = facts.audio_channels;
    }
    const SilenceSettings& settings = content.settings;
    json silences = json::array();
    for (const SilentPeriod& period : content.plan.silent_periods)
        silences.push_back({{"start", period.start}, {"end", period.end}});
    json segments = json::array();
    for (const TimelineClip& clip : content.clips) {
        segments.push_back({{"start", frames.time_of(clip.source_in)},
                            {"end", frames.time_of(clip.source_out)},
                            {"first_frame", clip.source_in},
                            {"end_frame", clip.source_out},
                            {"frames", clip.length()},
                            {"output_start", frames.time_of(clip.record_in)},
                            {"output_start_frame", clip.record_in}});
    }
    // With the automatic level, the level the recording was cut at and how it was read.
    const std::optional<SpeechLevels>& levels = content.plan.levels;
    json tuning = {{"automatic", levels.has_value()},
                   {"threshold_db", levels ? levels->end_db : settings.threshold_db},
                   {"min_silence", settings.min_silence},
                   {"lead", settings.lead},
                   {"tail", settings.tail}};
    if (levels) {
        tuning["noise_floor_db"] = levels->noise_floor_db;
        tuning["speech_level_db"] = levels->speech_level_db;
        tuning["separable"] = levels->separable;
    }
    json plan = {{"input", std::move(input)},
                 {"settings", std::move(tuning)},
                 {"silent_periods", std::move(silences)},
                 {"segments", std::move(segments)},
                 {"frames", content.length},
                 {"duration", frames.time_of(content.length)}};
    // Hand edits, so that a plan read back can say what was decided by hand.
    if (!content.plan.overrides.empty()) {
        json edits = json::array();
        for (const PlanOverride& edit : content.plan.overrides)
            edits.push_back({{"start", edit.start}, {"end", edit.end}, {"keep", edit.keep}});
        plan["overrides"] = std::move(edits);
    }
    return {plan.dump(2) + "\n", {}};
}

}  // namespace tarnwick
