#!/usr/bin/env bash
# Configures and builds one build tree:
#   scripts/build.sh DIR [extra cmake arguments...] [-- TARGET...]
# Without targets everything is built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
cmake_args=()
while (($#)) && [[ $1 != -- ]]; do
    cmake_args+=("$1")
    shift
done
targets=()
if (($#)); then
    shift
    targets=(--target "$@")
fi
cmake -S "$root" -B "$dir" -G Ninja -DTARNWICK_WERROR=ON "${cmake_args[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
