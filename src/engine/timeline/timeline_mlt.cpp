#include "engine/timeline/markup_text.h"
#include "engine/timeline/timeline_writers.h"

namespace tarnwick {

// An MLT document: a profile with the input's frame size and exact rate, one avformat producer
// for the input (its video and sound travel together), one playlist with an entry per clip, and
// a tractor with that playlist as its only track. MLT's in and out points are inclusive frames.
TimelineText mlt_timeline(const TimelineContent& content) {
    const StreamFacts& facts = content.source.facts;
    std::string resource = content.source.path;
    if (content.source.windows) {
        // MLT on Windows writes and reads paths with forward slashes.
        for (char& c : resource) {
            if (c == '\\')
                c = '/';
        }
    }
    // A profile states its pixels' shape and the picture's: 720x576 at 64:45 is a 16:9 picture.
    const AspectRatio pixel = facts.pixel_aspect;
    const AspectRatio display = display_aspect(facts.width, facts.height, pixel);
    const std::string last_frame = std::to_string(content.length - 1);

    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    xml += "<mlt LC_NUMERIC=\"C\"" + xml_attribute("title", content.title) +
           " producer=\"tractor0\">\n";
    xml += "  <profile" + xml_attribute("description", content.title) +
           xml_attribute("width", std::to_string(facts.width)) +
           xml_attribute("height", std::to_string(facts.height)) + " progressive=\"1\"" +
           xml_attribute("sample_aspect_num", std::to_string(pixel.num)) +
           xml_attribute("sample_aspect_den", std::to_string(pixel.den)) +
           xml_attribute("display_aspect_num", std::to_string(display.num)) +
           xml_attribute("display_aspect_den", std::to_string(display.den)) +
           xml_attribute("frame_rate_num", std::to_string(content.rate.num)) +
           xml_attribute("frame_rate_den", std::to_string(content.rate.den)) +
           xml_attribute("colorspace", facts.height >= 720 ? "709" : "601") + "/>\n";
    xml += "  <producer id=\"producer0\" in=\"0\"" +
           xml_attribute("out", std::to_string(content.source_length - 1)) + ">\n";
    xml +=
        "    <property name=\"length\">" + std::to_string(content.source_length) + "</property>\n";
    xml += "    <property name=\"resource\">" + xml_escaped(resource) + "</property>\n";
    xml += "    <property name=\"mlt_service\">avformat</property>\n";
    xml += "  </producer>\n";
    xml += "  <playlist id=\"playlist0\">\n";
    for (const TimelineClip& clip : content.clips) {
        xml += "    <entry producer=\"producer0\"" +
               xml_attribute("in", std::to_string(clip.source_in)) +
               xml_attribute("out", std::to_string(clip.source_out - 1)) + "/>\n";
    }
    xml += "  </playlist>\n";
    xml += "  <tractor id=\"tractor0\"" + xml_attribute("title", content.title) + " in=\"0\"" +
           xml_attribute("out", last_frame) + ">\n";
    xml += "    <track producer=\"playlist0\"/>\n";
    xml += "  </tractor>\n";
    xml += "</mlt>\n";
    return {std::move(xml), {}};
}

}  // namespace tarnwick
