#!/usr/bin/env bash
# Scores the automatic level and fixed thresholds on the detection corpus: seven inputs of 75 s
# built from the speech recordings Debian ships and synthetic voices, under room tone, hum, rumble,
# a fan, traffic, typing and breaths, and three held out that the detector is not tuned on, in a
# room with hum, an office and a kitchen (bench/detection_corpus.py says how, and how each column
# is measured).
#
#   bash bench/detection_corpus.sh [--seconds 75] [--plans auto,-30,-35,-40] [--short]
#   bash bench/detection_corpus.sh --variants 0-4   # each scene drawn five times (about 5 min)
#
# Media go to build/detection-corpus/ (generated, never committed). TARNWICK_CLI=path measures
# another build; by default tarnwick-cli is built into build/normal.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cli=${TARNWICK_CLI:-}
if [[ -z $cli ]]; then
    bash "$root/scripts/build.sh" "$root/build/normal" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cli=$root/build/normal/src/cli/tarnwick-cli
fi
# numpy comes from Debian's python3-numpy: the system's interpreter, whatever else is on PATH.
exec /usr/bin/python3 "$root/bench/detection_corpus.py" --cli "$cli" --work "$root/build/detection-corpus" "$@"
