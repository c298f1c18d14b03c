#!/usr/bin/env bash
# The main job end to end: sets up, builds tarnwick-cli, generates a 20-second sample video with
# known pauses (once), removes its silences and shows the durations before and after.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh

# Same tree and options as scripts/test.sh, but only the command-line front end is built here.
build=build/normal
cmake -S . -B "$build" -G Ninja -DTARNWICK_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target tarnwick-cli --parallel "$(nproc)"
cli=$build/src/cli/tarnwick-cli

echo
echo "=== tarnwick-cli --check-tools ==="
"$cli" --check-tools

input=sample/sample.mp4
output=sample/sample_no_silence.mp4
[[ -f $input ]] || bash scripts/make_sample.sh -d 20 -s 640x360 "$input"

echo
echo "=== tarnwick-cli $input $output ==="
# The log comes on standard output; ffmpeg's own progress chatter (and any error message) on
# standard error, kept in a file and shown only when the run fails.
errors=sample/tarnwick-cli.stderr.txt
status=0
"$cli" "$input" "$output" </dev/null 2>"$errors" || status=$?
if ((status != 0)); then
    echo "--- last lines of standard error ($errors) ---"
    tail -n 15 "$errors"
fi

duration() { ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$1"; }
echo
echo "=== result (exit status $status) ==="
echo "input:  $input  $(duration "$input") s"
if ((status == 0)) && [[ -f $output ]]; then
    echo "output: $output  $(duration "$output") s"
fi
exit $status
