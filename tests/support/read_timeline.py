"""Reads a timeline file back, independently of the code that wrote it, for the export tests.

Usage: read_timeline.py FORMAT FILE [NOMINAL_FPS]
FORMAT is mlt, fcpxml, xml or edl; an EDL does not state its rate, so NOMINAL_FPS gives the
timecode's frames per second (30 for 29.97 fps).

Prints one JSON object:
{"rate": [NUM, DEN] or null, "drop_frame": bool or null, "length": FRAMES,
 "clips": [{"track": "video" | "audio1" | "audio2" | ... | "av" | EDL channels,
            "path": TEXT, "host": TEXT, "source_in": F, "source_out": F,
            "record_in": F, "record_out": F, "links": [...]}, ...]}
"aspect" tells the picture's shape where the format states it: {"pixel": "64:45", "display":
"16:9"} (MLT, FCPXML), or Final Cut Pro 7's own name {"pixel": "PAL-601", "anamorphic": true}.
Out points are exclusive frames. "path" is the file system path the timeline names (file URIs
decoded), "host" a URI's authority. Source frames count from the media's first frame, except in
an EDL, whose source timecode counts from the media's own start timecode; "source_start" gives
that start where the format states it (FCPXML's asset start, xmeml's file timecode frame).
"""

import json
import re
import sys
import urllib.parse
import xml.etree.ElementTree as ET
from fractions import Fraction


def fail(message):
    sys.exit("read_timeline: " + message)


def whole_frames(seconds, rate):
    frames = seconds * rate
    if frames.denominator != 1:
        fail("%s s is not on the frame grid of %s fps" % (seconds, rate))
    return int(frames)


def rational_seconds(text):
    if not text.endswith("s"):
        fail("time without 's': " + text)
    return Fraction(text[:-1])


def uri_path(uri):
    parts = urllib.parse.urlsplit(uri)
    if parts.scheme != "file":
        fail("not a file URI: " + uri)
    return urllib.parse.unquote(parts.path, errors="strict"), parts.netloc


def ratio_text(num, den):
    ratio = Fraction(int(num), int(den))
    return "%d:%d" % (ratio.numerator, ratio.denominator)


def read_mlt(path):
    root = ET.parse(path).getroot()
    profile = root.find("profile")
    aspect = {"pixel": ratio_text(profile.get("sample_aspect_num"), profile.get("sample_aspect_den")),
              "display": ratio_text(profile.get("display_aspect_num"),
                                    profile.get("display_aspect_den"))}
    width, height = int(profile.get("width")), int(profile.get("height"))
    pixel = Fraction(int(profile.get("sample_aspect_num")), int(profile.get("sample_aspect_den")))
    if Fraction(width, height) * pixel != Fraction(int(profile.get("display_aspect_num")),
                                                   int(profile.get("display_aspect_den"))):
        fail("the profile's frame size, pixel and display aspect disagree")
    rate = [int(profile.get("frame_rate_num")), int(profile.get("frame_rate_den"))]
    resources = {}
    for producer in root.iter("producer"):
        for prop in producer.findall("property"):
            if prop.get("name") == "resource":
                resources[producer.get("id")] = prop.text
    playlists = {p.get("id"): p for p in root.iter("playlist")}
    tractor = [t for t in root.iter("tractor") if t.get("id") == root.get("producer")]
    if len(tractor) != 1:
        fail("the root names no tractor")
    clips = []
    for track in tractor[0].findall("track"):
        position = 0
        for item in playlists[track.get("producer")]:
            if item.tag == "blank":
                position += int(item.get("length"))
            elif item.tag == "entry":
                first, last = int(item.get("in")), int(item.get("out"))
                clips.append({"track": "av", "path": resources[item.get("producer")], "host": "",
                              "source_in": first, "source_out": last + 1,
                              "record_in": position, "record_out": position + last + 1 - first})
                position += last + 1 - first
    length = int(tractor[0].get("out")) + 1
    return {"rate": rate, "drop_frame": None, "length": length, "clips": clips, "aspect": aspect}


def read_fcpxml(path):
    root = ET.parse(path).getroot()
    if tuple(int(x) for x in root.get("version").split(".")) < (1, 9):
        fail("FCPXML older than 1.9")
    formats = {f.get("id"): f for f in root.iter("format")}
    assets = {a.get("id"): a for a in root.iter("asset")}
    sequence = root.find("library/event/project/sequence")
    sequence_format = formats[sequence.get("format")]
    frame = rational_seconds(sequence_format.get("frameDuration"))
    pasp = (int(sequence_format.get("paspH", "1")), int(sequence_format.get("paspV", "1")))
    aspect = {"pixel": ratio_text(*pasp),
              "display": ratio_text(int(sequence_format.get("width")) * pasp[0],
                                    int(sequence_format.get("height")) * pasp[1])}
    rate = 1 / frame
    clips = []
    for clip in sequence.find("spine"):
        if clip.tag != "asset-clip":
            fail("unexpected spine element " + clip.tag)
        asset = assets[clip.get("ref")]
        file_path, host = uri_path(asset.find("media-rep").get("src"))
        asset_start = whole_frames(rational_seconds(asset.get("start")), rate)
        start = whole_frames(rational_seconds(clip.get("start")), rate) - asset_start
        offset = whole_frames(rational_seconds(clip.get("offset")), rate)
        duration = whole_frames(rational_seconds(clip.get("duration")), rate)
        track = "av" if asset.get("hasAudio") == "1" else "video"
        clips.append({"track": track, "path": file_path, "host": host,
                      "source_in": start, "source_out": start + duration,
                      "record_in": offset, "record_out": offset + duration,
                      "source_start": asset_start,
                      "source_drop_frame": clip.get("tcFormat") == "DF"})
    return {"rate": [rate.numerator, rate.denominator],
            "drop_frame": sequence.get("tcFormat") == "DF",
            "length": whole_frames(rational_seconds(sequence.get("duration")), rate),
            "clips": clips, "aspect": aspect}


def xmeml_rate(element):
    timebase = int(element.findtext("rate/timebase"))
    ntsc = element.findtext("rate/ntsc") == "TRUE"
    return Fraction(timebase * 1000, 1001) if ntsc else Fraction(timebase)


def read_xmeml(path):
    root = ET.parse(path).getroot()
    sequence = root.find("sequence")
    rate = xmeml_rate(sequence)
    files = {}
    for f in root.iter("file"):
        if f.find("pathurl") is not None:
            start = int(f.findtext("timecode/frame"))
            drop_frame = f.findtext("timecode/displayformat") == "DF"
            if timecode_frames(f.findtext("timecode/string"), int(f.findtext("timecode/rate/timebase")),
                               drop_frame) != start:
                fail("the file's timecode string and frame disagree")
            files[f.get("id")] = uri_path(f.findtext("pathurl")) + (start,)
    clips = []
    for kind in ("video", "audio"):
        for number, track in enumerate(sequence.findall("media/%s/track" % kind), 1):
            for item in track.findall("clipitem"):
                if xmeml_rate(item) != rate:
                    fail("a clip item runs at another rate")
                file_path, host, source_start = files[item.find("file").get("id")]
                name = "video" if kind == "video" else "audio%d" % int(
                    item.findtext("sourcetrack/trackindex"))
                links = [{"ref": link.findtext("linkclipref"),
                          "mediatype": link.findtext("mediatype"),
                          "clipindex": int(link.findtext("clipindex"))}
                         for link in item.findall("link")]
                clips.append({"track": name, "id": item.get("id"), "path": file_path,
                              "host": host,
                              "source_in": int(item.findtext("in")),
                              "source_out": int(item.findtext("out")),
                              "record_in": int(item.findtext("start")),
                              "record_out": int(item.findtext("end")), "links": links,
                              "source_start": source_start})
    characteristics = sequence.find("media/video/format/samplecharacteristics")
    aspect = {"pixel": characteristics.findtext("pixelaspectratio"),
              "anamorphic": characteristics.findtext("anamorphic") == "TRUE"}
    for f in root.iter("file"):
        media = f.find("media/video/samplecharacteristics")
        if media is not None and (media.findtext("pixelaspectratio") != aspect["pixel"] or
                                  (media.findtext("anamorphic") == "TRUE") != aspect["anamorphic"]):
            fail("the file's pixel aspect differs from the sequence's")
    return {"rate": [rate.numerator, rate.denominator],
            "drop_frame": sequence.findtext("timecode/displayformat") == "DF",
            "length": int(sequence.findtext("duration")), "clips": clips, "aspect": aspect}


def timecode_frames(text, nominal, drop_frame):
    match = re.fullmatch(r"(\d\d):(\d\d):(\d\d)([:;])(\d\d)", text)
    if not match:
        fail("bad timecode " + text)
    hours, minutes, seconds, separator, frames = match.groups()
    if (separator == ";") != drop_frame:
        fail("timecode %s does not match the list's frame count mode" % text)
    minutes_total = int(hours) * 60 + int(minutes)
    count = (minutes_total * 60 + int(seconds)) * nominal + int(frames)
    if drop_frame:
        skipped = nominal // 15
        if int(seconds) == 0 and int(frames) < skipped and int(minutes) % 10 != 0:
            fail("timecode %s names a dropped frame label" % text)
        count -= skipped * (minutes_total - minutes_total // 10)
    return count


def read_edl(path, nominal):
    with open(path, "rb") as f:
        lines = f.read().decode("utf-8").split("\n")
    drop_frame = None
    clips = []
    event = re.compile(r"(\d{3})  (\S+)\s+(\S+)\s+C\s+(\S+) (\S+) (\S+) (\S+)$")
    for line in lines:
        if line.startswith("FCM:"):
            drop_frame = line == "FCM: DROP FRAME"
        elif match := event.match(line):
            number, reel, channels, *codes = match.groups()
            if int(number) != len(clips) + 1:
                fail("events out of order at " + line)
            source_in, source_out, record_in, record_out = (
                timecode_frames(code, nominal, drop_frame) for code in codes)
            clips.append({"track": channels, "reel": reel, "path": None, "host": "",
                          "source_in": source_in, "source_out": source_out,
                          "record_in": record_in, "record_out": record_out})
        elif line.startswith("* SOURCE FILE: "):
            clips[-1]["path"] = line[len("* SOURCE FILE: "):]
        elif line.startswith("* FROM CLIP NAME: "):
            clips[-1]["name"] = line[len("* FROM CLIP NAME: "):]
        elif line and not line.startswith("TITLE: "):
            fail("unexpected line " + repr(line))
    length = clips[-1]["record_out"] if clips else 0
    return {"rate": None, "drop_frame": drop_frame, "length": length, "clips": clips}


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "mlt":
        result = read_mlt(path)
    elif kind == "fcpxml":
        result = read_fcpxml(path)
    elif kind == "xml":
        result = read_xmeml(path)
    elif kind == "edl":
        result = read_edl(path, int(sys.argv[3]))
    else:
        fail("unknown format " + kind)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
