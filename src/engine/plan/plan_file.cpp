#include "engine/plan/plan_file.h"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/number_text.h"

namespace tarnwick {

namespace {

using nlohmann::json;

// Grid positions beyond this are not counted exactly in a double (2^53).
constexpr double kLargestStep = 9007199254740992.0;

std::optional<double> number_in(const json& object, const char* key) {
    if (!object.is_object())
        return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number())
        return std::nullopt;
    const double value = found->get<double>();
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// A whole number of frames (a JSON integer, or a number without a fraction).
std::optional<std::int64_t> frame_in(const json& object, const char* key) {
    const std::optional<double> value = number_in(object, key);
    if (!value || *value != std::floor(*value) || std::fabs(*value) > kLargestStep)
        return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

std::string segment_name(std::size_t index) {
    return "segment " + std::to_string(index + 1);
}

// The plan object among the text's lines: a whole --json output holds one per line.
std::optional<json> plan_object(std::string_view text, std::string& error) {
    json whole = json::parse(text, nullptr, false);
    if (!whole.is_discarded()) {
        if (!whole.is_object()) {
            error = "not a plan: the JSON text is no object";
            return std::nullopt;
        }
        return whole;
    }
    std::istringstream lines{std::string(text)};
    std::string line;
    bool any_json = false;
    while (std::getline(lines, line)) {
        json object = json::parse(line, nullptr, false);
        if (object.is_discarded() || !object.is_object())
            continue;
        any_json = true;
        if (object.value("event", "") == "plan")
            return object;
    }
    error = any_json ? "no plan in the file (no line with \"event\": \"plan\")"
                     : "not a JSON plan (the text does not read as JSON)";
    return std::nullopt;
}

}  // namespace

PlanFileOutcome read_plan_file(std::string_view text) {
    PlanFileOutcome outcome;
    std::optional<json> object = plan_object(text, outcome.error);
    if (!object)
        return outcome;
    if (object->contains("event") && object->value("event", "") != "plan") {
        outcome.error = "not a plan: its event is " + (*object)["event"].dump();
        return outcome;
    }

    // The printed plan states the input's name, length and frame rate at the top; the written
    // one in its "input" object.
    PlanFile plan;
    const json* input = nullptr;
    if (auto found = object->find("input"); found != object->end() && found->is_object())
        input = &*found;
    const json& facts = input != nullptr ? *input : *object;
    std::optional<double> fps = number_in(facts, "fps");
    bool has_video = fps.has_value();
    if (input != nullptr) {
        if (auto found = input->find("path"); found != input->end() && found->is_string())
            plan.input = found->get<std::string>();
        if (auto found = input->find("has_video"); found != input->end() && found->is_boolean())
            has_video = found->get<bool>();
        plan.input_duration = number_in(*input, "duration");
    } else {
        if (auto found = object->find("input"); found != object->end() && found->is_string())
            plan.input = found->get<std::string>();
        plan.input_duration = number_in(*object, "input_duration");
    }
    if (has_video && !(fps && *fps > 0.0)) {
        outcome.error = "the plan states no usable frame rate (\"fps\")";
        return outcome;
    }
    plan.frames.has_video = has_video;
    plan.frames.fps = has_video ? *fps : kSoundOnlyGridRate;
    plan.frames.frame_rate = frame_rate_of(plan.frames.fps);

    const auto segments = object->find("segments");
    if (segments == object->end() || !segments->is_array()) {
        outcome.error = "the plan has no \"segments\" list";
        return outcome;
    }
    for (std::size_t i = 0; i < segments->size(); ++i) {
        const json& segment = (*segments)[i];
        std::optional<std::int64_t> first = frame_in(segment, "first_frame");
        std::optional<std::int64_t> end = frame_in(segment, "end_frame");
        if (!first || !end) {
            // Times alone: on the plan's grid.
            const std::optional<double> start_time = number_in(segment, "start");
            const std::optional<double> end_time = number_in(segment, "end");
            if (!start_time || !end_time) {
                outcome.error = segment_name(i) +
                                " needs \"first_frame\" and \"end_frame\" (or \"start\" and "
                                "\"end\" in seconds)";
                return outcome;
            }
            const double first_step = std::round(*start_time * plan.frames.fps);
            const double end_step = std::round(*end_time * plan.frames.fps);
            if (std::fabs(first_step) > kLargestStep || std::fabs(end_step) > kLargestStep) {
                outcome.error = segment_name(i) + " lies beyond any input";
                return outcome;
            }
            first = static_cast<std::int64_t>(first_step);
            end = static_cast<std::int64_t>(end_step);
        }
        if (*first < 0 || *end <= *first) {
            outcome.error = segment_name(i) + " is empty, reversed or starts before the input";
            return outcome;
        }
        if (!plan.frames.segments.empty() && *first < plan.frames.segments.back().end_frame) {
            outcome.error = segment_name(i) + " starts before " + segment_name(i - 1) + " ends";
            return outcome;
        }
        plan.frames.segments.push_back({*first, *end});
    }
    if (plan.frames.segments.empty()) {
        outcome.error = "the plan keeps nothing (its \"segments\" list is empty)";
        return outcome;
    }

    if (auto edits = object->find("overrides"); edits != object->end() && edits->is_array()) {
        for (const json& edit : *edits) {
            const std::optional<double> start = number_in(edit, "start");
            const std::optional<double> end = number_in(edit, "end");
            const auto kept = edit.is_object() ? edit.find("keep") : edit.end();
            if (start && end && kept != edit.end() && kept->is_boolean())
                plan.overrides.push_back({*start, *end, kept->get<bool>()});
        }
    }
    outcome.plan = std::move(plan);
    return outcome;
}

std::optional<std::string> plan_file_mismatch(const PlanFile& plan, const VideoInfo& input) {
    const RenderPlan& frames = plan.frames;
    if (frames.has_video && !input.has_video)
        return std::string("the plan cuts a video on its frames, but the input has no video");
    if (!frames.has_video && input.has_video)
        return std::string("the plan cuts sound alone, but the input has video");
    if (frames.has_video && std::fabs(frames.fps - input.fps) > 1e-6 * input.fps) {
        return "the plan was made for " + fixed(frames.fps, 3) + " fps; the input has " +
               fixed(input.fps, 3) + " fps";
    }
    const double step = frames.frame_duration();
    if (plan.input_duration && std::fabs(*plan.input_duration - input.duration) > step) {
        return "the plan was made for an input of " + fixed(*plan.input_duration, 3) +
               " s; this one lasts " + fixed(input.duration, 3) + " s";
    }
    const double end = frames.time_of(frames.segments.back().end_frame);
    if (end > input.duration + step) {
        return "the plan reaches past the end of the input (" + fixed(end, 3) + " s of " +
               fixed(input.duration, 3) + " s)";
    }
    return std::nullopt;
}

}  // namespace tarnwick
