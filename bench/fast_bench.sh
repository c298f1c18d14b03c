#!/usr/bin/env bash
# Benchmark of tarnwick-cli's two render paths against the one-pass limit, in one run.
#
#   bench/fast_bench.sh [--sizes "60 300 900"] [--default-sizes "60 300"] [--keep]
#
# For each input length (seconds of 1280x720 with speech-like pauses, from scripts/make_sample.sh):
#   default  tarnwick-cli INPUT OUTPUT          (one encode per kept segment, then a copy join)
#   fast     tarnwick-cli --fast INPUT OUTPUT   (probe, detection, one ffmpeg pass, output probe)
#   limit    the one-pass ffmpeg command alone, given the plan: it decodes the input once and
#            encodes only the kept content (its filter script comes from --dry-run --fast --json),
#            i.e. what --fast would cost if probing and silence detection were free.
# and prints wall times, the ratios fast/limit and default/fast, the growth of --fast with the
# input's length, and the peak memory (GNU time's maximum RSS: the largest single process of the
# tree, usually an ffmpeg child).
#
# The default path decodes the input from its start for every clip, so its time grows with the
# square of the length; it runs only for the lengths in --default-sizes (15 minutes take about
# 50 minutes on two cores). Inputs are cached in build/bench-data; tarnwick-cli is built
# (Release) in build/bench-fast unless TARNWICK_CLI names a binary. The machine's load changes the
# figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

sizes="60 300 900"
default_sizes="60 300"
keep=0
while (($#)); do
    case $1 in
        --sizes) sizes=$2; shift ;;
        --default-sizes) default_sizes=$2; shift ;;
        --keep) keep=1 ;;
        *) echo "usage: $0 [--sizes \"60 300 900\"] [--default-sizes \"60 300\"] [--keep]" >&2; exit 2 ;;
    esac
    shift
done

for tool in /usr/bin/time jq ffmpeg ffprobe; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done

source bench/bench_cli.sh

data=$root/build/bench-data
mkdir -p "$data"
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick_fast_bench_XXXXXX")
trap 'if ((keep == 0)); then rm -rf "$work"; fi' EXIT

field() { sed -n "s/^[[:space:]]*$1: //p" "$2"; }
wall_of() {
    field "Elapsed (wall clock) time (h:mm:ss or m:ss)" "$1" |
        awk '{ n = split($1, p, ":"); print (n == 3 ? p[1] * 3600 + p[2] * 60 + p[3] : p[1] * 60 + p[2]) }'
}
cpu_of() {
    awk -v u="$(field "User time (seconds)" "$1")" -v s="$(field "System time (seconds)" "$1")" \
        'BEGIN { printf "%.1f", u + s }'
}
rss_mib_of() { field "Maximum resident set size (kbytes)" "$1" | awk '{ printf "%.0f", $1 / 1024 }'; }
stream_duration() {
    ffprobe -v error -select_streams "$2" -show_entries stream=duration -of default=nw=1:nk=1 "$1"
}

# Runs "$@" under GNU time; fails the benchmark when the command fails.
measure() {
    local tag=$1
    shift
    if ! /usr/bin/time -v -o "$work/$tag.time" "$@" </dev/null >"$work/$tag.log" 2>&1; then
        echo "$tag failed; log: $work/$tag.log" >&2
        tail -5 "$work/$tag.log" >&2
        keep=1
        exit 1
    fi
}

echo "tarnwick-cli: $cli"
echo "ffmpeg:       $(ffmpeg -version | head -1 | cut -d' ' -f3), cpus: $(nproc)"
echo
echo "wall and cpu (user+sys) seconds; peak RSS in MiB; output lengths in seconds"
printf "%6s %5s %7s %7s %7s %8s %8s | %7s %7s %7s %8s | %8s %8s %8s | %5s %5s %5s | %s\n" \
    input segs def fast limit fast/lim def/fast defcpu fstcpu limcpu fast/lim planned video \
    audio def fast limit load
declare -A fast_time fast_cpu
for seconds in $sizes; do
    input=$data/input_${seconds}s_720p.mp4
    if [[ ! -f $input ]]; then
        echo "Generating $input ..." >&2
        bash scripts/make_sample.sh -d "$seconds" -s 1280x720 "$input" >/dev/null
    fi

    # The plan and its filter script, as --fast renders them.
    "$cli" --dry-run --fast --json "$input" >"$work/plan_$seconds.json" 2>/dev/null
    jq -r 'select(.event == "plan") | .filter_script' "$work/plan_$seconds.json" >"$work/filter_$seconds.txt"
    segments=$(jq -r 'select(.event == "plan") | .segments | length' "$work/plan_$seconds.json")
    planned=$(jq -r 'select(.event == "plan") | .predicted_duration' "$work/plan_$seconds.json")

    measure "limit_$seconds" ffmpeg -nostdin -hide_banner -loglevel error -y -i "$input" \
        -filter_complex_script "$work/filter_$seconds.txt" -map "[outv]" -map "[outa]" \
        -c:v libx264 -preset fast -crf 23 -c:a aac -b:a 128k "$work/limit_$seconds.mp4"
    measure "fast_$seconds" "$cli" --fast "$input" "$work/fast_$seconds.mp4"
    default_wall=-
    default_cpu=-
    default_rss=-
    if [[ " $default_sizes " == *" $seconds "* ]]; then
        measure "default_$seconds" "$cli" "$input" "$work/default_$seconds.mp4"
        default_wall=$(wall_of "$work/default_$seconds.time")
        default_cpu=$(cpu_of "$work/default_$seconds.time")
        default_rss=$(rss_mib_of "$work/default_$seconds.time")
    fi
    limit_wall=$(wall_of "$work/limit_$seconds.time")
    fast_wall=$(wall_of "$work/fast_$seconds.time")
    limit_cpu=$(cpu_of "$work/limit_$seconds.time")
    fast_cpu[$seconds]=$(cpu_of "$work/fast_$seconds.time")
    fast_time[$seconds]=$fast_wall
    awk -v s="$seconds" -v n="$segments" -v d="$default_wall" -v f="$fast_wall" -v l="$limit_wall" \
        -v dc="$default_cpu" -v fc="${fast_cpu[$seconds]}" -v lc="$limit_cpu" \
        -v dr="$default_rss" -v fr="$(rss_mib_of "$work/fast_$seconds.time")" \
        -v lr="$(rss_mib_of "$work/limit_$seconds.time")" -v p="$planned" \
        -v fv="$(stream_duration "$work/fast_$seconds.mp4" v:0)" \
        -v fa="$(stream_duration "$work/fast_$seconds.mp4" a:0)" -v load="$(cut -d' ' -f1 /proc/loadavg)" '
        function opt(v, fmt) { return v == "-" ? "-" : sprintf(fmt, v) }
        BEGIN {
            printf "%6d %5d %7s %7.1f %7.1f %8.3f %8s | %7s %7.1f %7.1f %8.3f | %8.2f %8.2f %8.2f | %5s %5d %5d | %s\n",
                s, n, opt(d, "%.1f"), f, l, f / l, (d == "-" ? "-" : sprintf("%.1f", d / f)),
                opt(dc, "%.1f"), fc, lc, fc / lc, p, fv, fa, dr, fr, lr, load
        }'
done

set -- $sizes
first=$1
last=${!#}
if [[ $first != "$last" ]]; then
    awk -v a="${fast_time[$first]}" -v b="${fast_time[$last]}" -v ca="${fast_cpu[$first]}" \
        -v cb="${fast_cpu[$last]}" -v sa="$first" -v sb="$last" 'BEGIN {
        printf "\n--fast growth %ss -> %ss (length x%.2f): wall x%.2f (%+.1f%% off linear), cpu x%.2f (%+.1f%%)\n",
            sa, sb, sb / sa, b / a, (b / a / (sb / sa) - 1) * 100, cb / ca, (cb / ca / (sb / sa) - 1) * 100 }'
fi
((keep)) && echo "work files kept in $work"
exit 0
