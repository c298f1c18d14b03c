#!/usr/bin/env bash
# Benchmark: tarnwick-cli against the fastest single ffmpeg command that makes the same cut.
#
#   bench/run_bench.sh [--long] [--keep]
#
# For each input (1 minute of 1280x720, and with --long also 5 minutes) it
#   1. runs tarnwick-cli INPUT OUTPUT under /usr/bin/time -v;
#   2. reads the plan the engine actually used from its log (the "-ss START -t LENGTH" of every
#      clip command);
#   3. runs one ffmpeg command that decodes the input once and encodes only the kept stretches
#      (select/aselect over the same intervals, libx264 -preset fast -crf 23, aac 128k);
#   4. prints both wall times, their ratio, both output durations and the peak memory.
#
# Memory: "peak RSS (tree)" is GNU time's "Maximum resident set size": the largest of the measured
# process and every child it waited for (for tarnwick-cli that is nearly always one of its ffmpeg
# children; it is the largest single process, not a sum). "cli own" is tarnwick-cli's own VmHWM,
# sampled from /proc while it runs.
#
# Inputs are cached in build/bench-data. The CLI is built in build/bench (Release) unless
# TARNWICK_CLI names a binary. The machine's load changes the figures; run it on a quiet machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

long=0
keep=0
for arg in "$@"; do
    case $arg in
        --long) long=1 ;;
        --keep) keep=1 ;;
        *) echo "usage: $0 [--long] [--keep]" >&2; exit 2 ;;
    esac
done

[[ -x /usr/bin/time ]] || { echo "needs GNU time (/usr/bin/time; Debian package 'time')" >&2; exit 1; }

cli=${TARNWICK_CLI:-}
if [[ -z $cli ]]; then
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_GUI=OFF \
        -DTARNWICK_BUILD_TESTS=OFF >/dev/null
    cmake --build build/bench --target tarnwick-cli --parallel "$(nproc)" >/dev/null
    cli=$root/build/bench/src/cli/tarnwick-cli
fi

data=$root/build/bench-data
mkdir -p "$data"
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick_bench_XXXXXX")
trap 'if ((keep == 0)); then rm -rf "$work"; fi' EXIT

duration_of() { ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$1"; }
field() { sed -n "s/^[[:space:]]*$1: //p" "$2"; }

# Runs "$@" under GNU time; the report goes to $1.time, and VmHWM samples of the process itself
# to $1.hwm (largest value wins).
measure() {
    local tag=$1
    shift
    /usr/bin/time -v -o "$tag.time" "$@" </dev/null >"$tag.log" 2>&1 &
    local time_pid=$!
    local hwm=0 pid value
    # /usr/bin/time forks the measured program; follow it.
    while kill -0 "$time_pid" 2>/dev/null; do
        pid=$(cat "/proc/$time_pid/task/$time_pid/children" 2>/dev/null | awk '{print $1}' || true)
        if [[ -n $pid ]]; then
            value=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
            [[ -n $value ]] && ((value > hwm)) && hwm=$value
        fi
        sleep 0.1
    done
    wait "$time_pid" || true
    echo "$hwm" >"$tag.hwm"
}

bench_one() {
    local seconds=$1
    local input=$data/input_${seconds}s_720p.mp4
    if [[ ! -f $input ]]; then
        echo "Generating $input ..."
        bash scripts/make_sample.sh -d "$seconds" -s 1280x720 "$input" >/dev/null
    fi
    local input_duration
    input_duration=$(duration_of "$input")

    echo
    echo "=== $seconds s input, 1280x720 ($input_duration s) ==="
    local cli_out=$work/cli_${seconds}.mp4 ref_out=$work/ref_${seconds}.mp4
    measure "$work/cli_$seconds" "$cli" "$input" "$cli_out"
    local cli_status
    cli_status=$(field "Exit status" "$work/cli_$seconds.time")
    if [[ $cli_status != 0 ]]; then
        echo "tarnwick-cli failed (exit $cli_status); log: $work/cli_$seconds.log" >&2
        tail -20 "$work/cli_$seconds.log" >&2
        keep=1
        return 1
    fi

    # The plan as the engine ran it: START and LENGTH of every clip command.
    local plan=$work/plan_$seconds.txt
    sed -n 's/^Running: .* -ss \([^ ]*\) -t \([^ ]*\) .*/\1 \2/p' "$work/cli_$seconds.log" >"$plan"
    local segments
    segments=$(wc -l <"$plan")
    if ((segments == 0)); then
        echo "no clip commands found in the log: $work/cli_$seconds.log" >&2
        keep=1
        return 1
    fi
    local expr
    expr=$(awk '{ printf "%sbetween(t,%s,%.6f)", (NR > 1 ? "+" : ""), $1, $1 + $2 }' "$plan")
    local script=$work/filter_$seconds.txt
    printf '[0:v]select=%s,setpts=N/FRAME_RATE/TB[v];[0:a]aselect=%s,asetpts=N/SR/TB[a]\n' \
        "'$expr'" "'$expr'" >"$script"

    measure "$work/ref_$seconds" ffmpeg -nostdin -hide_banner -loglevel error -y -i "$input" \
        -filter_complex_script "$script" -map "[v]" -map "[a]" \
        -c:v libx264 -preset fast -crf 23 -c:a aac -b:a 128k "$ref_out"
    local ref_status
    ref_status=$(field "Exit status" "$work/ref_$seconds.time")
    if [[ $ref_status != 0 ]]; then
        echo "reference ffmpeg failed (exit $ref_status); log: $work/ref_$seconds.log" >&2
        keep=1
        return 1
    fi

    local cli_wall ref_wall cli_rss ref_rss cli_hwm
    cli_wall=$(field "Elapsed (wall clock) time (h:mm:ss or m:ss)" "$work/cli_$seconds.time")
    ref_wall=$(field "Elapsed (wall clock) time (h:mm:ss or m:ss)" "$work/ref_$seconds.time")
    cli_rss=$(field "Maximum resident set size (kbytes)" "$work/cli_$seconds.time")
    ref_rss=$(field "Maximum resident set size (kbytes)" "$work/ref_$seconds.time")
    cli_hwm=$(cat "$work/cli_$seconds.hwm")

    awk -v seg="$segments" -v cw="$cli_wall" -v rw="$ref_wall" -v cr="$cli_rss" -v rr="$ref_rss" \
        -v ch="$cli_hwm" -v cd="$(duration_of "$cli_out")" -v rd="$(duration_of "$ref_out")" \
        -v cu="$(field "User time (seconds)" "$work/cli_$seconds.time")" \
        -v cs="$(field "System time (seconds)" "$work/cli_$seconds.time")" \
        -v ru="$(field "User time (seconds)" "$work/ref_$seconds.time")" \
        -v rs="$(field "System time (seconds)" "$work/ref_$seconds.time")" '
        function secs(text,   parts, n) {
            n = split(text, parts, ":")
            return n == 3 ? parts[1] * 3600 + parts[2] * 60 + parts[3] : parts[1] * 60 + parts[2]
        }
        BEGIN {
            c = secs(cw); r = secs(rw)
            printf "kept segments:        %d\n", seg
            printf "                      %12s %12s\n", "tarnwick-cli", "one ffmpeg"
            printf "wall time (s):        %12.2f %12.2f   ratio %.2fx\n", c, r, (r > 0 ? c / r : 0)
            printf "cpu time (s):         %12.2f %12.2f   ratio %.2fx\n", cu + cs, ru + rs, \
                (ru + rs > 0 ? (cu + cs) / (ru + rs) : 0)
            printf "output duration (s):  %12.2f %12.2f\n", cd, rd
            printf "peak RSS (tree, MiB): %12.1f %12.1f\n", cr / 1024, rr / 1024
            printf "cli own VmHWM (MiB):  %12.1f\n", ch / 1024
        }'
}

echo "tarnwick-cli: $cli"
echo "ffmpeg:       $(command -v ffmpeg) ($(ffmpeg -version | head -1 | cut -d" " -f3))"
echo "cpus:         $(nproc), load: $(cut -d" " -f1-3 /proc/loadavg)"
bench_one 60
((long)) && bench_one 300
((keep)) && echo "work files kept in $work"
exit 0
