#include "engine/timeline/markup_text.h"
#include "engine/timeline/timecode.h"
#include "engine/timeline/timeline_writers.h"

namespace tarnwick {

namespace {

// The project audio rates Final Cut Pro offers; other rates play in a 48 kHz project.
std::string project_audio_rate(int sample_rate) {
    switch (sample_rate) {
        case 32000:
            return "32k";
        case 44100:
            return "44.1k";
        case 88200:
            return "88.2k";
        case 96000:
            return "96k";
        case 176400:
            return "176.4k";
        case 192000:
            return "192k";
        default:
            return "48k";
    }
}

std::string audio_layout(int channels) {
    return channels <= 1 ? "mono" : channels == 2 ? "stereo" : "surround";
}

std::string stem_of(const std::string& file_name) {
    const std::size_t dot = file_name.rfind('.');
    return dot == std::string::npos || dot == 0 ? file_name : file_name.substr(0, dot);
}

}  // namespace

// A Final Cut Pro XML 1.9 document: one format (frame size and exact frame duration), one asset
// for the input with its original media as a file URI, and a project whose spine holds one
// asset clip per segment: video and sound of the same stretch in one clip. Every time is exact
// rational seconds on the frame grid.
TimelineText fcpxml_timeline(const TimelineContent& content) {
    const StreamFacts& facts = content.source.facts;
    const FrameRate rate = content.rate;
    const std::optional<TimecodeRate> sequence_counting = timecode_rate(rate);
    const std::string tc_format = sequence_counting && sequence_counting->drop_frame ? "DF" : "NDF";
    const std::string clip_tc_format =
        content.counting && content.counting->drop_frame ? "DF" : "NDF";
    // The asset's time starts at the input's own start timecode, as the editor reads it.
    const std::int64_t start = content.source_start;
    const std::string clip_name = stem_of(content.file_name);
    const auto seconds = [&](std::int64_t frames) { return rational_seconds(frames, rate); };

    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<!DOCTYPE fcpxml>\n";
    xml += "<fcpxml version=\"1.9\">\n";
    xml += "  <resources>\n";
    xml += "    <format id=\"r1\"" + xml_attribute("frameDuration", rational_seconds(1, rate)) +
           xml_attribute("width", std::to_string(facts.width)) +
           xml_attribute("height", std::to_string(facts.height)) +
           xml_attribute("paspH", std::to_string(facts.pixel_aspect.num)) +
           xml_attribute("paspV", std::to_string(facts.pixel_aspect.den)) + "/>\n";
    xml += "    <asset id=\"r2\"" + xml_attribute("name", clip_name) +
           xml_attribute("start", seconds(start)) +
           xml_attribute("duration", seconds(content.source_length)) +
           " hasVideo=\"1\" format=\"r1\"";
    if (facts.has_audio) {
        xml += " hasAudio=\"1\" audioSources=\"1\"";
        if (facts.audio_channels > 0)
            xml += xml_attribute("audioChannels", std::to_string(facts.audio_channels));
        if (facts.audio_sample_rate > 0)
            xml += xml_attribute("audioRate", std::to_string(facts.audio_sample_rate));
    }
    xml += ">\n";
    xml += "      <media-rep kind=\"original-media\"" +
           xml_attribute("src", file_uri(content.source.path, content.source.windows)) + "/>\n";
    xml += "    </asset>\n";
    xml += "  </resources>\n";
    xml += "  <library>\n";
    xml += "    <event" + xml_attribute("name", content.title) + ">\n";
    xml += "      <project" + xml_attribute("name", content.title) + ">\n";
    xml += "        <sequence format=\"r1\"" + xml_attribute("duration", seconds(content.length)) +
           " tcStart=\"0s\"" + xml_attribute("tcFormat", tc_format);
    if (facts.has_audio) {
        xml += xml_attribute("audioLayout", audio_layout(facts.audio_channels)) +
               xml_attribute("audioRate", project_audio_rate(facts.audio_sample_rate));
    }
    xml += ">\n";
    xml += "          <spine>\n";
    for (const TimelineClip& clip : content.clips) {
        xml += "            <asset-clip ref=\"r2\"" + xml_attribute("name", clip_name) +
               xml_attribute("offset", seconds(clip.record_in)) +
               xml_attribute("start", seconds(start + clip.source_in)) +
               xml_attribute("duration", seconds(clip.length())) +
               xml_attribute("tcFormat", clip_tc_format) + "/>\n";
    }
    xml += "          </spine>\n";
    xml += "        </sequence>\n";
    xml += "      </project>\n";
    xml += "    </event>\n";
    xml += "  </library>\n";
    xml += "</fcpxml>\n";
    return {std::move(xml), {}};
}

}  // namespace tarnwick
