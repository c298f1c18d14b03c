#!/usr/bin/env bash
# Generates a test video with speech-like sound bursts and known pauses, from ffmpeg's built-in
# sources only (a moving test pattern and a modulated two-tone "voice").
#
#   scripts/make_sample.sh [-d SECONDS] [-s WIDTHxHEIGHT] [OUTPUT]
#
# Defaults: 20 seconds, 640x360, sample/sample.mp4. The sound repeats a 13-second pattern:
# sound 0-4 s, pause 4-5.2 s, sound 5.2-7 s, a short gap 7-7.3 s (too short to count as silence),
# sound 7.3-9.5 s, pause 9.5-11.5 s, sound 11.5-13 s.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

duration=20
size=640x360
while getopts "d:s:" opt; do
    case $opt in
        d) duration=$OPTARG ;;
        s) size=$OPTARG ;;
        *) echo "usage: $0 [-d SECONDS] [-s WIDTHxHEIGHT] [OUTPUT]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
output=${1:-$root/sample/sample.mp4}

mkdir -p "$(dirname "$output")"
partial="$output.partial.mp4"
trap 'rm -f "$partial"' EXIT

gate='not(between(mod(t,13),4,5.2)+between(mod(t,13),7,7.3)+between(mod(t,13),9.5,11.5))'
voice='0.3*(sin(2*PI*180*t)+0.5*sin(2*PI*360*t))*(0.55+0.45*sin(2*PI*4*t))'

ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=$size:rate=30:duration=$duration" \
    -f lavfi -i "aevalsrc=exprs='$voice*$gate':sample_rate=44100:duration=$duration" \
    -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p \
    -c:a aac -b:a 128k -shortest -movflags +faststart \
    "$partial"
mv -f "$partial" "$output"
echo "Generated $output ($duration s, $size)"
