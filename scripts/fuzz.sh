#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each for a set time:
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]      (default: 10 s each, every target)
#
# Each run starts from the seeds in fuzz/corpus/TARGET and keeps what it finds in
# build/fuzz/corpus/TARGET, so a longer run by hand goes on where the last one stopped. An input
# that crashes a parser or breaks one of its checks is written to build/fuzz/crashes/ and the
# script fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=${1:-10}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
    targets=(silence_lines ffprobe_json stream_facts ffmpeg_diagnostics progress_lines
        checksum_listing)
fi

build=build/fuzz
CC=clang CXX=clang++ cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]/#/fuzz_}"

mkdir -p "$build/crashes"
status=0
for target in "${targets[@]}"; do
    mkdir -p "$build/corpus/$target"
    echo "=== fuzz_$target: $seconds s ==="
    if ! "$build/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/crashes/${target}_" "$build/corpus/$target" "fuzz/corpus/$target" \
        2>"$build/$target.log"; then
        tail -40 "$build/$target.log"
        status=1
    fi
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$build/$target.log" || true
done
exit $status
