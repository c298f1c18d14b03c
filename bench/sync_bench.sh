#!/usr/bin/env bash
# Sound against picture at every joint of a cut, for both render paths.
#
#   bench/sync_bench.sh [--seconds 60] [--rates "25 30000/1001 30"] [--detail]
#
# For each frame rate it makes a flash/click input (black 160x120 frames with a white one every
# 2 s and a click where each white frame starts, over a quiet tone that pauses from 0.6 to 1.4 s
# into two of every three 2 s cycles), cuts it with tarnwick-cli (the default path and --fast)
# and measures the output with bench/sync_measure.py: the offset of each click from its flash,
# with the sound decoded back to back and with its time stamps honoured
# (aresample=async=1:min_hard_comp=0), the longest frame at each joint and the gaps in the
# sound's time stamps. --detail prints the per-flash and per-joint figures too.
#
# tarnwick-cli is built (Release) in build/bench-fast unless TARNWICK_CLI names a binary, so the
# same script measures another build ("before" figures): TARNWICK_CLI=path/to/tarnwick-cli.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=60
rates="25 30000/1001 30"
detail=0
while (($#)); do
    case $1 in
        --seconds) seconds=$2; shift ;;
        --rates) rates=$2; shift ;;
        --detail) detail=1 ;;
        *) echo "usage: $0 [--seconds 60] [--rates \"25 30000/1001 30\"] [--detail]" >&2; exit 2 ;;
    esac
    shift
done

source bench/bench_cli.sh
data=$root/build/bench-data
mkdir -p "$data"
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick_sync_bench_XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "tarnwick-cli: $cli"
echo "ffmpeg:       $(ffmpeg -version | head -1 | cut -d' ' -f3), load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "offsets: click minus flash, ms (+: sound late); longest frame, held frames (> 1.5 frames),"
echo "gaps in the sound's time stamps, ms; video and audio length, s"
printf "%-10s %-7s %6s %7s | %-24s %9s %9s | %8s %6s | %6s %8s | %8s %8s\n" rate path joints \
    flashes "back-to-back first..last" "max|b2b|" "max|ts|" "longest" "held" "gaps" "max gap" \
    video audio
for rate in $rates; do
    name=$(echo "$rate" | tr / _)
    input=$data/flash_click_${name}_${seconds}s.mp4
    if [[ ! -f $input ]]; then
        fr="($rate)"
        ffmpeg -nostdin -y -loglevel error \
            -f lavfi -i "color=c=black:s=160x120:r=$rate:d=$seconds,drawbox=c=white:t=fill:enable='lt(mod(t+0.5/$fr,2),1/$fr)'" \
            -f lavfi -i "aevalsrc=exprs='st(0,round(2*floor(t/2+0.5)*$fr)/$fr);if(between(t,ld(0),ld(0)+0.002),0.9*cos(2*PI*1000*(t-ld(0))),0.1*sin(2*PI*300*t)*not(between(mod(t,2),0.6,1.4)*lt(mod(floor(t/2),3),2)))':s=48000:d=$seconds" \
            -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 128k -shortest "$input"
    fi
    for path in default fast; do
        flag=()
        [[ $path == fast ]] && flag=(--fast)
        "$cli" --dry-run "${flag[@]}" --json "$input" 2>/dev/null |
            jq -c 'select(.event == "plan")' >"$work/plan.json"
        out=$work/${name}_$path.mp4
        if ! "$cli" "${flag[@]}" "$input" "$out" >"$work/run.log" 2>&1; then
            echo "$rate $path: tarnwick-cli failed:" >&2
            tail -3 "$work/run.log" >&2
            continue
        fi
        python3 bench/sync_measure.py "$out" "$rate" "$work/plan.json" >"$work/m.json"
        jq -r --arg rate "$rate" --arg path "$path" '
            [.flashes[].back_to_back_ms] as $b | [.flashes[].honoured_ms] as $h
            | [.audio_gaps[].ms] as $g
            | [$rate, $path, .joints, (.flashes | length), "\($b[0])..\($b[-1])",
               ($b | map(fabs) | max), ($h | map(fabs) | max), .longest_frame_ms,
               (.held_frames | length), ($g | length), (($g | map(fabs) | max) // 0),
               .video_end, .audio_decoded_back_to_back]
            | @tsv' "$work/m.json" |
            awk -F'\t' '{ printf "%-10s %-7s %6s %7s | %-24s %9s %9s | %8s %6s | %6s %8s | %8.3f %8.3f\n", $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13 }'
        if ((detail)); then
            jq -r '"  flash at s: click offset back to back / honoured (ms): " + ([.flashes[] | "\(.flash): \(.back_to_back_ms)/\(.honoured_ms)"] | join(", ")),
                   "  frames held (at s: ms): " + ([.held_frames[] | "\(.at): \(.ms)"] | join(", ")),
                   "  sound gaps (at s: ms): " + ([.audio_gaps[] | "\(.at): \(.ms)"] | join(", "))' "$work/m.json"
        fi
    done
done
