#!/usr/bin/env bash
# Sets up, builds and runs every test:
#   - the AddressSanitizer + UndefinedBehaviorSanitizer build runs the whole suite;
#   - the normal (optimised) build is what users get: it adds the Debian package, which is checked
#     the way a user meets it (scripts/deb_check.sh: lintian, the installed tarnwick-cli on a
#     sample, the installed window under Xvfb); the two builds would otherwise run the same
#     tests twice;
#   - the ThreadSanitizer build runs the concurrency tests;
#   - each text parser's fuzz target runs for 10 s;
#   - the Windows suite (scripts/windows_suite.sh): the whole program cross-built with mingw-w64,
#     its tests under wine, the installer and its round trip.
# What the Windows suite builds from Debian's sources (its libraries and Qt) takes longest on a
# cold machine and needs nothing from the Linux stages, so it is built in the background, at the
# lowest priority, from the start: it takes the CPU time the Linux stages leave.
# Ends with the time and CPU time of every stage.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

run_start=$SECONDS
bash scripts/setup.sh

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
status=0
summary=()

# Sets cpu_now to the CPU seconds (user + system) of the children this shell has waited for so
# far. `times` must run in this shell itself: in a pipe or a $(...) it would count the children
# of that subshell, none.
cpu_now=0
children_cpu() {
    local file=build/.times-$BASHPID
    times >"$file"
    cpu_now=$(tail -n1 "$file" | awk '{
        split($1, u, /[ms]/); split($2, s, /[ms]/)
        printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }')
    rm -f "$file"
}
stage_start=0
stage_cpu=0
begin_stage() {
    echo "=== $1 ==="
    stage_start=$SECONDS
    children_cpu
    stage_cpu=$cpu_now
}
end_stage() {
    local line
    children_cpu
    line=$(printf '%-44s %6d s %7d CPU-s' "$1" $((SECONDS - stage_start)) \
        $((cpu_now - stage_cpu)))
    summary+=("$line")
    echo "=== $line ==="
}

mkdir -p build
prepare_log=build/windows-prepare.log
(
    # Lowest priority: the Linux stages keep the CPU they want.
    renice -n 19 "$BASHPID" >/dev/null
    start=$SECONDS
    code=0
    { bash scripts/setup_windows.sh && bash scripts/windows_deps.sh &&
        bash scripts/windows_qt.sh >/dev/null; } || code=$?
    children_cpu
    echo "Windows libraries and Qt (in the background): $((SECONDS - start)) s," \
        "$cpu_now CPU-s, status $code"
    exit $code
) >"$prepare_log" 2>&1 &
prepare_pid=$!

run_tests() {
    local dir=$1
    shift
    if ! ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"; then
        status=1
    fi
}

begin_stage "address+undefined sanitizers: build"
# -g1: line tables only, all a sanitizer's stack trace needs (8 % less compile time than -g).
bash scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=address,undefined \
    -DCMAKE_CXX_FLAGS_DEBUG=-g1
end_stage "address+undefined sanitizers: build"
begin_stage "address+undefined sanitizers: every test"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build/asan
end_stage "address+undefined sanitizers: every test"

begin_stage "normal build: the programs"
# Optimised as Debian builds, without debug information: the package strips it anyway.
bash scripts/build.sh build/normal -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -- \
    tarnwick tarnwick-cli icon_pngs man_pages package_changelog
end_stage "normal build: the programs"
begin_stage "normal build: Debian package"
bash scripts/deb_check.sh build/normal || status=1
end_stage "normal build: Debian package"

begin_stage "thread sanitizer: build"
# The ThreadSanitizer build makes one program: the concurrency tests (the tests that cancel a
# running child from another thread), with the helpers they start.
bash scripts/build.sh build/tsan -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=thread \
    -DTARNWICK_BUILD_GUI=OFF -- concurrency_tests
end_stage "thread sanitizer: build"
begin_stage "thread sanitizer: concurrency tests"
TSAN_OPTIONS=halt_on_error=1 run_tests build/tsan -R Concurrency
end_stage "thread sanitizer: concurrency tests"

# The text parsers under libFuzzer (clang), 10 s each; longer runs by hand: scripts/fuzz.sh.
begin_stage "fuzz targets"
bash scripts/fuzz.sh 10 || status=1
end_stage "fuzz targets"

begin_stage "Windows: waiting for its libraries and Qt"
if ! wait "$prepare_pid"; then
    echo "The background build of the Windows libraries and Qt failed; the suite tries again:"
    tail -n 30 "$prepare_log"
fi
grep -E '^(Qt for Windows|googletest|curl|libarchive|Windows libraries)' "$prepare_log" || true
# This stage's CPU time is the background build's, over the whole run (its processes are waited
# for here).
end_stage "Windows: waiting for its libraries and Qt"

begin_stage "Windows suite"
bash scripts/windows_suite.sh build/windows || status=1
end_stage "Windows suite"

echo
echo "=== stages (time, CPU time of the stage's own processes) ==="
printf '%s\n' "${summary[@]}"
echo "the background build of the Windows libraries and Qt: $(tail -n1 "$prepare_log")"
echo "whole run: $((SECONDS - run_start)) s, load average now $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
