#!/usr/bin/env bash
# Times the preview's sound analysis against ffmpeg's own silence detector pass over the same
# inputs (1 minute, 15 minutes, 2 hours of speech-like sound with pauses on a tiny video), with
# peak memory, then the time to plan again and redraw the preview window after each of a series
# of setting changes on the longest input.
#
#   bash bench/preview_bench.sh [--sizes "60 900 7200"] [--runs 3]
#
# Inputs are generated once into build/bench-media/ (scripts/make_sample.sh, 64x36).
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
sizes="60 900 7200"
runs=3
while (($#)); do
    case $1 in
        --sizes) sizes=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        *) echo "usage: $0 [--sizes \"60 900 7200\"] [--runs N]" >&2; exit 2 ;;
    esac
done

build_bench preview_bench

median() {
    tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

echo "| input | analysis wall (s) | analysis speed (input s per s) | detector pass wall (s) | detector speed | analysis ÷ detector speed | envelope (MiB) | peak RSS: program / ffmpeg (MiB) |"
echo "|---|---|---|---|---|---|---|---|"
largest=""
for seconds in $sizes; do
    input=$media/talk_${seconds}s.mp4
    if [[ ! -f $input ]]; then
        bash "$root/scripts/make_sample.sh" -d "$seconds" -s 64x36 "$input" >/dev/null
    fi
    largest=$input
    analysis_walls="" detect_walls="" line=""
    for ((i = 0; i < runs; i++)); do
        line=$("$bench" analyze "$input")
        analysis_walls+=" $(value wall "$line")"
        detected=$("$bench" detect "$input")
        detect_walls+=" $(value wall "$detected")"
        if [[ $(value silences "$line") != $(value silences "$detected") ]]; then
            echo "the analysis and the detector disagree on $input: $line / $detected" >&2
            exit 1
        fi
    done
    a=$(median <<<"$analysis_walls")
    d=$(median <<<"$detect_walls")
    awk -v s="$seconds" -v a="$a" -v d="$d" -v env="$(value envelope_bytes "$line")" \
        -v self="$(value rss_self_kb "$line")" -v child="$(value rss_children_kb "$line")" \
        'BEGIN { printf "| %g min | %.2f | %.0f | %.2f | %.0f | %.2f | %.1f | %.1f / %.1f |\n",
                 s / 60, a, s / a, d, s / d, d / a, env / 1048576, self / 1024, child / 1024 }'
done

echo
echo "Plan again and redraw after a setting change, $(basename "$largest"), window 1280x720:"
echo
echo "| what is timed | changes | median (ms) | slowest (ms) |"
echo "|---|---|---|---|"
"$bench" replan "$largest" 2>/dev/null | while read -r line; do
    case $(value view "$line") in
        plan-only) what="planning alone (no window)" ;;
        whole) what="plan and redraw, whole input in view" ;;
        zoomed) what="plan and redraw, zoomed in 60 times" ;;
        *) what=$(value view "$line") ;;
    esac
    echo "| $what | $(value changes "$line") | $(value median_ms "$line") | $(value max_ms "$line") |"
done
