#!/usr/bin/env bash
# Times the preview's playback (bench/playback_bench.cpp) on inputs of 1 minute and 2 hours:
# from Space to the first sound and picture (once the playhead has rested, so the start is decoded
# ahead as the window does it, and with nothing decoded ahead), from a seek to its sound and
# picture, and the waits for the decoders while the cut plays at a sound device's pace.
#
#   bash bench/playback_bench.sh [--inputs "60:64x36 60:1280x720 7200:64x36"] [--runs 10]
#
# Inputs are generated once into build/bench-media/ (scripts/make_sample.sh: speech-like sound
# with pauses, 30 fps).
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
inputs="60:64x36 60:1280x720 7200:64x36"
runs=10
while (($#)); do
    case $1 in
        --inputs) inputs=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        *) echo "usage: $0 [--inputs \"SECONDS:WxH ...\"] [--runs N]" >&2; exit 2 ;;
    esac
done

build_bench playback_bench

echo "| input | kept segments | \`ffmpeg -version\`, median (ms) | Space, playhead rested → sound / picture, median (ms) | Space, playhead rested → picture, slowest (ms) | its first 3 s at a device's pace: waits for the decoders | Space, nothing decoded ahead → sound / picture, median (ms) | Space, nothing decoded ahead → picture, slowest (ms) | seek → sound / picture, median (ms) | seek → picture, slowest (ms) | 30 s played at a device's pace: waits for the decoders |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for entry in $inputs; do
    seconds=${entry%%:*}
    size=${entry#*:}
    if [[ $size == 64x36 ]]; then
        input=$media/talk_${seconds}s.mp4
    else
        input=$media/talk_${seconds}s_${size}.mp4
    fi
    if [[ ! -f $input ]]; then
        bash "$root/scripts/make_sample.sh" -d "$seconds" -s "$size" "$input" >/dev/null
    fi
    line=$("$bench" "$input" "$runs")
    if ((seconds >= 3600)); then
        label="$((seconds / 3600)) h, $size"
    else
        label="$((seconds / 60)) min, $size"
    fi
    echo "| $label | $(value segments "$line") | $(value tool_start_ms "$line") | $(value rested_sound_ms "$line") / $(value rested_picture_ms "$line") | $(value rested_picture_max_ms "$line") | $(value rested_waits "$line") ($(value rested_wait_ms "$line") ms) | $(value start_sound_ms "$line") / $(value start_picture_ms "$line") | $(value start_picture_max_ms "$line") | $(value seek_sound_ms "$line") / $(value seek_picture_ms "$line") | $(value seek_picture_max_ms "$line") | $(value realtime_waits "$line") ($(value realtime_wait_ms "$line") ms) |"
done
