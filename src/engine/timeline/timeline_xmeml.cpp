/*
 * Builds an xmeml document by joining strings. It first turns down input the format cannot
 * express, returning empty text and the reason, so later steps can rely on a frame rate and a
 * pixel shape name being present. Shared fragments for rate, picture, sound and file are then
 * prepared once and reused. One lambda writes the clip items, track by track with video first; it
 * keeps a flag between calls, so the order of the calls decides which item carries the full file
 * description.
 */
#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/timeline/markup_text.h"
#include "engine/timeline/timecode.h"
#include "engine/timeline/timeline_writers.h"

namespace tarnwick {

namespace {

// Escapes the text but not the name, so the name must be a plain tag and the text must not already
// be markup: nested elements are joined by hand instead.
std::string element(std::string_view name, std::string_view text) {
    return "<" + std::string(name) + ">" + xml_escaped(text) + "</" + std::string(name) + ">";
}

std::string element(std::string_view name, std::int64_t value) {
    return element(name, std::to_string(value));
}

// The whole base and the flag state the rate together: 30000/1001 fps becomes timebase 30 with
// ntsc TRUE.
std::string rate_element(const TimecodeRate& counting) {
    return "<rate>" + element("timebase", counting.nominal) +
           element("ntsc", counting.ntsc ? "TRUE" : "FALSE") + "</rate>";
}

// The start is written both as timecode text and as a frame number; both derive from the same
// start and counting, so they agree.
std::string timecode_element(const TimecodeRate& counting, std::int64_t start) {
    return "<timecode>" + rate_element(counting) +
           element("string", timecode_text(start, counting)) + element("frame", start) +
           element("displayformat", counting.drop_frame ? "DF" : "NDF") + "</timecode>";
}

// file:///a/b.mp4 is written file://localhost/a/b.mp4, as Final Cut Pro 7 wrote it.
std::string path_url(const TimelineSource& source) {
    std::string uri = file_uri(source.path, source.windows);
    if (uri.rfind("file:///", 0) == 0)
        uri.insert(7, "localhost");
    return uri;
}

// Final Cut Pro 7 names the pixel shapes it knows instead of stating a ratio: the two 601
// shapes of standard definition, each squeezed ("anamorphic") for a 16:9 picture, and the
// shapes of the HD formats that store fewer pixels across than they show.
struct NamedPixelAspect {
    std::string name;
    bool anamorphic = false;
};

// Whether `display` is within 3% of num:den.
bool close_to(AspectRatio display, double num, double den) {
    // The tolerance admits the usual near misses: 720x576 with 12:11 pixels shows 1.364, about
    // 2.3% above 4:3, and still passes. 4:3 and 16:9 lie a third apart, so no shape can match
    // both.
    const double value = static_cast<double>(display.num) / static_cast<double>(display.den);
    return std::abs(value / (num / den) - 1.0) < 0.03;
}

// Square pixels are accepted at any frame size. Other shapes need a known size, and nullopt means
// the format has no name for the combination.
std::optional<NamedPixelAspect> named_pixel_aspect(int width, int height, AspectRatio pixel) {
    if (pixel.square())
        return NamedPixelAspect{"square", false};
    const AspectRatio display = display_aspect(width, height, pixel);
    const bool standard_width = width == 704 || width == 720;
    // Stays null for any other frame size, which skips both standard definition tests below.
    const char* sd_name = !standard_width                  ? nullptr
                          : height == 480 || height == 486 ? "NTSC-601"
                          : height == 576                  ? "PAL-601"
                                                           : nullptr;
    // Judged by the shown picture, not the exact pixel ratio: 720x480 at 8:9 shows 4:3, while at
    // 32:27 it shows 16:9 and takes the same name with the anamorphic flag.
    if (sd_name && close_to(display, 4, 3))
        return NamedPixelAspect{sd_name, false};
    if (sd_name && close_to(display, 16, 9))
        return NamedPixelAspect{sd_name, true};
    // The HD shapes need an exact ratio: 1440 pixels at 4:3 show as 1920 across, as do 1280 at
    // 3:2, and 960 at 4:3 show as 1280.
    if (height == 1080 && width == 1440 && pixel == AspectRatio{4, 3})
        return NamedPixelAspect{"HD-(1440x1080)", false};
    if (height == 1080 && width == 1280 && pixel == AspectRatio{3, 2})
        return NamedPixelAspect{"HD-(1280x1080)", false};
    if (height == 720 && width == 960 && pixel == AspectRatio{4, 3})
        return NamedPixelAspect{"HD-(960x720)", false};
    return std::nullopt;
}

}  // namespace

// A Final Cut Pro 7 XML (xmeml) sequence: a video track with one clip item per segment and one
// audio track per channel of the input with the same clip items, each item linked to its
// segment's others so that picture and sound move together. In and out points are frames, the
// out point exclusive; the rate is a whole time base with an NTSC flag.
TimelineText xmeml_timeline(const TimelineContent& content) {
    const std::optional<TimecodeRate> counting = timecode_rate(content.rate);
    // Both countings are dereferenced below: this one for the sequence and the clip rates,
    // content.counting for the input's own timecode, which may differ in drop-frame.
    if (!counting || !content.counting)
        return {{},
                "A Final Cut Pro 7 XML timeline runs at whole frame rates or their NTSC rates "
                "(N*1000/1001) only; the input runs at " +
                    content.rate.text() + " fps"};
    const StreamFacts& facts = content.source.facts;
    const std::optional<NamedPixelAspect> pixel_aspect =
        named_pixel_aspect(facts.width, facts.height, facts.pixel_aspect);
    if (!pixel_aspect)
        return {{},
                "A Final Cut Pro 7 XML timeline has no name for the input's pixel shape " +
                    facts.pixel_aspect.text() + " at " + std::to_string(facts.width) + "x" +
                    std::to_string(facts.height)};
    // Sound with an unreported channel count of 0 still gets one track.
    const int audio_tracks = facts.has_audio ? std::max(1, facts.audio_channels) : 0;
    const std::string rate = rate_element(*counting);
    const std::string clip_name = content.file_name;
    const std::size_t items_per_clip = 1 + static_cast<std::size_t>(audio_tracks);
    // Clip item ids: segment i's video is clipitem-{i * items_per_clip + 1}, its track-t sound
    // the ones after it.
    const auto item_id = [&](std::size_t clip, std::size_t item) {
        // With stereo there are three items per clip, so the second segment (clip 1) has video
        // clipitem-4 and sound clipitem-5 and clipitem-6.
        return "clipitem-" + std::to_string(clip * items_per_clip + item + 1);
    };
    const std::string video_characteristics =
        "<samplecharacteristics>" + rate + element("width", facts.width) +
        element("height", facts.height) +
        element("anamorphic", pixel_aspect->anamorphic ? "TRUE" : "FALSE") +
        element("pixelaspectratio", pixel_aspect->name) + element("fielddominance", "none") +
        "</samplecharacteristics>";
    const std::string audio_characteristics = "<samplecharacteristics>" + element("depth", 16) +
                                              element("samplerate", facts.audio_sample_rate) +
                                              "</samplecharacteristics>";

    std::string file = "<file id=\"file-1\">" + element("name", clip_name) +
                       element("pathurl", path_url(content.source)) + rate +
                       element("duration", content.source_length) +
                       timecode_element(*content.counting, content.source_start) +
                       "<media><video>" + video_characteristics + "</video>";
    if (audio_tracks > 0) {
        file +=
            "<audio>" + audio_characteristics + element("channelcount", audio_tracks) + "</audio>";
    }
    file += "</media></file>";
    bool file_written = false;

    // Item 0 is the segment's video and item t its sound on audio track t, the same numbering that
    // item_id uses.
    const auto clip_item = [&](std::size_t index, std::size_t item) {
        const TimelineClip& clip = content.clips[index];
        std::string xml = "          <clipitem" + xml_attribute("id", item_id(index, item)) + ">";
        // The duration is the whole input's, not the segment's. Source frames 100 to 160 placed at
        // 40 give start 40, end 100, in 100, out 160.
        xml += element("masterclipid", "masterclip-1") + element("name", clip_name) +
               element("enabled", "TRUE") + element("duration", content.source_length) + rate +
               element("start", clip.record_in) + element("end", clip.record_out()) +
               element("in", clip.source_in) + element("out", clip.source_out);
        // Only the first item written holds the full file element; later ones refer to it by id.
        xml += file_written ? "<file id=\"file-1\"/>" : file;
        file_written = true;
        if (item > 0) {
            xml += "<sourcetrack>" + element("mediatype", "audio") +
                   element("trackindex", static_cast<std::int64_t>(item)) + "</sourcetrack>";
        }
        // The list includes the item itself, so all items of a segment carry identical links.
        for (std::size_t linked = 0; linked < items_per_clip; ++linked) {
            xml += "<link>" + element("linkclipref", item_id(index, linked)) +
                   element("mediatype", linked == 0 ? "video" : "audio") +
                   element("trackindex", static_cast<std::int64_t>(linked == 0 ? 1 : linked)) +
                   element("clipindex", static_cast<std::int64_t>(index + 1));
            if (linked > 0)
                xml += element("groupindex", 1);
            xml += "</link>";
        }
        return xml + "</clipitem>\n";
    };

    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<!DOCTYPE xmeml>\n";
    xml += "<xmeml version=\"4\">\n";
    xml += "  <sequence id=\"sequence-1\">\n";
    xml += "    " + element("name", content.title) + "\n";
    xml += "    " + element("duration", content.length) + "\n";
    xml += "    " + rate + "\n";
    // The sequence counts from frame 0, whatever timecode the input starts at.
    xml += "    " + timecode_element(*counting, 0) + "\n";
    xml += "    <media>\n";
    xml += "      <video>\n";
    xml += "        <format>" + video_characteristics + "</format>\n";
    xml += "        <track>\n";
    for (std::size_t i = 0; i < content.clips.size(); ++i)
        xml += clip_item(i, 0);
    xml += "        </track>\n";
    xml += "      </video>\n";
    if (audio_tracks > 0) {
        xml += "      <audio>\n";
        xml += "        " + element("numOutputChannels", audio_tracks) + "\n";
        xml += "        <format>" + audio_characteristics + "</format>\n";
        // Starts at 1 because item 0 is the video.
        for (int track = 1; track <= audio_tracks; ++track) {
            xml += "        <track>\n";
            for (std::size_t i = 0; i < content.clips.size(); ++i)
                xml += clip_item(i, static_cast<std::size_t>(track));
            xml += "        </track>\n";
        }
        xml += "      </audio>\n";
    }
    xml += "    </media>\n";
    xml += "  </sequence>\n";
    xml += "</xmeml>\n";
    return {std::move(xml), {}};
}

}  // namespace tarnwick
