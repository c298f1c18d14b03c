#!/usr/bin/env python3
"""Measures sound against picture in a cut of a flash/click input (bench/sync_bench.sh).

    sync_measure.py OUTPUT FPS PLAN_JSON

OUTPUT is the cut file, FPS the input's frame rate ("30000/1001"), PLAN_JSON the plan event of
"tarnwick-cli --dry-run [--fast] --json" for the same cut (its segments count the joints).
Prints one JSON object: for every flash the time of its white frame and the offset of its click
(positive: the sound comes late), with the sound decoded back to back and with its time stamps
honoured (aresample=async=1:min_hard_comp=0); every frame shown longer than one and a half frame
times and the longest frame; every gap (or overlap, negative) in the sound's time stamps; and the
stream lengths.
"""
import array
import json
import re
import subprocess
import sys
from fractions import Fraction

RATE = 48000


def run(args):
    return subprocess.run(args, capture_output=True, check=False)


def frames(path):
    err = run(["ffmpeg", "-nostdin", "-hide_banner", "-i", path, "-map", "0:v:0", "-vf",
               "showinfo", "-f", "null", "-"]).stderr.decode(errors="replace")
    return [(float(m.group(1)), int(m.group(2)))
            for m in re.finditer(r"Parsed_showinfo.*? pts_time:(\S+).*? mean:\[(\d+)", err)]


def clicks(path, honour):
    af = ["-af", "aresample=async=1:min_hard_comp=0:first_pts=0"] if honour else []
    raw = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", *af, "-ac", "1",
               "-ar", str(RATE), "-f", "s16le", "-"]).stdout
    samples = array.array("h")
    samples.frombytes(raw[: len(raw) // 2 * 2])
    found, last = [], None
    for i, s in enumerate(samples):
        if abs(s) >= 0.45 * 32768:
            t = i / RATE
            if last is None or t - last > 0.1:
                found.append(t)
            last = t
    return found, len(samples) / RATE


def audio_packets(path):
    out = run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
               "packet=pts_time", "-of", "csv=p=0", path]).stdout.decode()
    return [float(line.split(",")[0]) for line in out.split() if line]


def main():
    path, fps, plan_path = sys.argv[1], float(Fraction(sys.argv[2])), sys.argv[3]
    plan = json.load(open(plan_path))
    frame = 1 / fps
    video = frames(path)
    times = [t for t, _ in video]
    flashes = [t for t, y in video if y > 128]
    result = {"frames": len(video), "flashes": []}
    decoded = {}
    for honour in (False, True):
        found, length = clicks(path, honour)
        decoded[honour] = found
        result["audio_decoded_back_to_back" if not honour else "audio_decoded_honoured"] = length
    for i, f in enumerate(flashes):
        entry = {"flash": round(f, 4)}
        for honour, key in ((False, "back_to_back_ms"), (True, "honoured_ms")):
            found = decoded[honour]
            # In order when every flash has its click (the offsets may pass a second), else the
            # nearest.
            if len(found) == len(flashes):
                click = found[i]
            else:
                click = min(found, key=lambda c: abs(c - f), default=None)
            entry[key] = None if click is None else round((click - f) * 1000, 1)
        result["flashes"].append(entry)

    # Frames shown longer than one and a half frame times, and gaps (or overlaps, negative) in the
    # sound's time stamps: at the joints, when there are any.
    steps = [(a, b - a) for a, b in zip(times, times[1:])]
    result["held_frames"] = [{"at": round(a, 3), "ms": round(d * 1000, 1)}
                             for a, d in steps if d > 1.5 * frame]
    result["longest_frame_ms"] = round(max((d for _, d in steps), default=0) * 1000, 1)
    packets = audio_packets(path)
    packet_steps = sorted(b - a for a, b in zip(packets, packets[1:]))
    nominal = packet_steps[len(packet_steps) // 2] if packet_steps else 0
    result["audio_gaps"] = [{"at": round(a, 3), "ms": round((b - a - nominal) * 1000, 1)}
                            for a, b in zip(packets, packets[1:])
                            if abs(b - a - nominal) > 5e-4]
    result["joints"] = len(plan["segments"]) - 1
    result["video_end"] = round(times[-1] + frame, 4) if times else 0
    print(json.dumps(result))


main()
