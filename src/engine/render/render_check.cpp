#include "engine/render/render_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/number_text.h"

namespace tarnwick {

namespace {

// The shortest frame time a tolerance counts with. A rate above 60 is usually the time base of a
// file with a variable frame rate (ffprobe's r_frame_rate "90000/1"), not the time of a frame,
// and the container rounds lengths to milliseconds.
constexpr double kShortestFrameTime = 1.0 / 60.0;

double tolerance_frame(const RenderPlan& plan) {
    return std::max(plan.frame_duration(), kShortestFrameTime);
}

}  // namespace

double video_tolerance(const RenderPlan& plan) {
    return tolerance_frame(plan) + 1e-6;
}

double audio_tolerance(const RenderPlan& plan, int sample_rate) {
    double aac_frame = sample_rate > 0 ? 1024.0 / sample_rate : 0.0;
    return std::max(tolerance_frame(plan), aac_frame) + 1e-6;
}

std::optional<std::string> check_render_lengths(const RenderPlan& plan, const StreamFacts& facts,
                                                std::size_t pieces) {
    const double planned = plan.duration();
    const double count = static_cast<double>(std::max<std::size_t>(pieces, 1));
    if (plan.has_video && (!facts.has_video || facts.video_duration < 0.0))
        return "the output has no measurable video stream";
    if (!plan.has_video && facts.has_video)
        return "the output has a video stream, the input none";
    if (!facts.has_audio || facts.audio_duration < 0.0)
        return "the output has no measurable audio stream";
    const double vtol = video_tolerance(plan) * count;
    double atol = audio_tolerance(plan, facts.audio_sample_rate) * count;
    // A container that states no length (Matroska, FLV) keeps the AAC encoder's start-up frame in
    // the stream, where MP4 hides it with an edit list: measured from its packets, the sound is
    // that frame longer than what plays.
    if (facts.lengths_from_packets && facts.audio_sample_rate > 0)
        atol += 1024.0 / facts.audio_sample_rate;
    char text[200];
    if (plan.has_video && !(std::abs(facts.video_duration - planned) <= vtol)) {
        std::snprintf(text, sizeof text, "video lasts %.3fs but the plan %.3fs",
                      facts.video_duration, planned);
        return std::string(text);
    }
    if (!plan.has_video && !(std::abs(facts.audio_duration - planned) <= atol)) {
        std::snprintf(text, sizeof text, "audio lasts %.3fs but the plan %.3fs",
                      facts.audio_duration, planned);
        return std::string(text);
    }
    if (plan.has_video && (!(std::abs(facts.audio_duration - planned) <= atol) ||
                           !(std::abs(facts.audio_duration - facts.video_duration) <= atol))) {
        std::snprintf(text, sizeof text, "audio lasts %.3fs, video %.3fs, the plan %.3fs",
                      facts.audio_duration, facts.video_duration, planned);
        return std::string(text);
    }
    return std::nullopt;
}

StreamFacts facts_from_container(bool has_video, bool has_audio, double duration) {
    StreamFacts facts;
    facts.has_video = has_video;
    facts.has_audio = has_audio;
    facts.format_duration = duration;
    if (has_video)
        facts.video_duration = duration;
    if (has_audio)
        facts.audio_duration = duration;
    return facts;
}

std::string input_shortfall(double stated_duration, const std::optional<StreamFacts>& streams,
                            std::optional<double> decoded_sound) {
    if (!(stated_duration > kDecodingSlack))
        return {};
    std::string text;
    if (decoded_sound && *decoded_sound >= 0.0 &&
        *decoded_sound < stated_duration - kDecodingSlack) {
        text += " The input is shorter than it claims: its sound ends at " +
                fixed(*decoded_sound, 2) + "s, though it states " + fixed(stated_duration, 2) +
                "s.";
    }
    if (streams) {
        const auto short_stream = [&](const char* name, bool present, double length) {
            if (present && length >= 0.0 && length < stated_duration - kDecodingSlack) {
                text += std::string(" The input's ") + name + " ends at " + fixed(length, 2) +
                        "s, though the input lasts " + fixed(stated_duration, 2) + "s.";
            }
        };
        short_stream("video", streams->has_video, streams->video_duration);
        short_stream("sound", streams->has_audio, streams->audio_duration);
    }
    return text;
}

}  // namespace tarnwick
