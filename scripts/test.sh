#!/usr/bin/env bash
# Sets up, builds and runs every test: a normal build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build, the concurrency tests under ThreadSanitizer, a short run of
# each text parser's fuzz target, and the Windows build (cross-built with mingw-w64, its tests run
# under wine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
status=0

run_suite() {
    local name=$1 dir=$2
    shift 2
    echo "=== $name: build ==="
    local start=$SECONDS
    bash scripts/build.sh "$dir" "$@"
    echo "=== $name: test ==="
    if ! ctest --test-dir "$dir" --output-on-failure -j "$jobs" ${CTEST_FILTER:+-R "$CTEST_FILTER"}; then
        status=1
    fi
    echo "=== $name: $((SECONDS - start)) s ==="
}

run_suite "normal build" build/normal -DCMAKE_BUILD_TYPE=RelWithDebInfo

ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_suite "address+undefined sanitizers" build/asan -DCMAKE_BUILD_TYPE=Debug \
    -DTARNWICK_SANITIZE=address,undefined

# ThreadSanitizer: the tests that cancel a running child from another thread.
CTEST_FILTER='Concurrency' TSAN_OPTIONS=halt_on_error=1 \
    run_suite "thread sanitizer (concurrency tests)" build/tsan -DCMAKE_BUILD_TYPE=Debug \
    -DTARNWICK_SANITIZE=thread -DTARNWICK_BUILD_GUI=OFF

# The text parsers under libFuzzer (clang), 10 s each; longer runs by hand: scripts/fuzz.sh.
echo "=== fuzz targets ==="
start=$SECONDS
if ! bash scripts/fuzz.sh 10; then
    status=1
fi
echo "=== fuzz targets: $((SECONDS - start)) s ==="

# Windows: everything but the Qt window, cross-built, its tests run under wine.
echo "=== Windows suite ==="
start=$SECONDS
if ! bash scripts/windows_suite.sh build/windows; then
    status=1
fi
echo "=== Windows suite: $((SECONDS - start)) s ==="

exit $status
