#!/usr/bin/env bash
# The Windows suite: cross-builds platform, tools, engine and tarnwick-cli with their tests for
# 64-bit Windows (mingw-w64, POSIX threads) and runs the tests under wine, headless.
#   scripts/windows_suite.sh [BUILD_DIR]     (default build/windows)
# The libraries built from Debian's sources are kept outside the checkout (scripts/cache_dir.sh:
# /var/cache/tarnwick/windows-deps, or $TARNWICK_CACHE_DIR/windows-deps), so a second run, also
# from a fresh clone, skips them.
# Prints, per test program, how many tests passed, were skipped (with every skipped test and its
# reason) and failed; exits non-zero when a test failed or did not run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/build/windows}" && cd "${1:-$root/build/windows}" && pwd)
jobs=$(nproc)
suite_start=$SECONDS

step() {
    echo "--- Windows: $1"
}

step "setup"
bash "$root/scripts/setup_windows.sh"
source "$root/scripts/cache_dir.sh"
deps=$tarnwick_cache/windows-deps

step "libraries from Debian's sources (cached in $deps)"
downloads=ON
if ! bash "$root/scripts/windows_deps.sh" "$deps"; then
    # The rest still builds and runs; the downloads' tests skip themselves.
    echo "WARNING: curl or libarchive could not be built for Windows: building without downloads"
    downloads=OFF
fi

step "cross-build"
build=$out/tarnwick
# -O2: at -O3 GCC 12 warns falsely about std::string copies (-Wrestrict, GCC bug 105329), and
# warnings are errors.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_WERROR=ON \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_FIND_ROOT_PATH="$deps/prefix" \
    -DTARNWICK_BUILD_GUI=OFF -DTARNWICK_WITH_DOWNLOADS=$downloads >"$out/configure.log" 2>&1 || {
    tail -n 40 "$out/configure.log"
    exit 1
}
programs=(platform_tests tools_tests engine_tests cli_tests)
cmake --build "$build" --parallel "$jobs" --target tarnwick-cli "${programs[@]}" >"$out/build.log" 2>&1 ||
    {
        grep -E -A5 "error|FAILED" "$out/build.log" | head -n 60
        exit 1
    }

step "wine prefix"
export WINEPREFIX=$out/wineprefix WINEARCH=win64 WINEDEBUG=-all
# No window may open: wine's own dialogs (crash reports, the Mono and Gecko installers) stay off.
export DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
if [[ ! -f $WINEPREFIX/system.reg ]]; then
    wineboot -i >"$out/wineboot.log" 2>&1
fi

# The test host gives the Windows programs what only the Linux side has: the HTTPS test server
# and archives built by Python.
host_log=$out/test_host.log
python3 "$root/tests/support/test_host.py" >"$host_log" 2>&1 &
host_pid=$!
cleanup() {
    kill "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do
    [[ -s $host_log ]] && break
    sleep 0.1
done
export TARNWICK_TEST_HOST=$(head -n1 "$host_log")

step "tests under wine"
results=$out/results
rm -rf "$results"
mkdir -p "$results"
status=0
for program in "${programs[@]}"; do
    exe=$(find "$build/tests" -maxdepth 1 -name "$program.exe" | head -n1)
    start=$SECONDS
    # A test program that hangs is ended; its missing results count as a failure.
    # wine shows the Linux file system as drive Z:.
    if ! timeout 1200 wine "$exe" --gtest_output="xml:Z:$results/$program.xml" \
        >"$results/$program.log" 2>&1; then
        status=1
    fi
    echo "$program: $((SECONDS - start)) s"
done

python3 - "$results" "${programs[@]}" <<'EOF' || status=1
import sys
import xml.etree.ElementTree as ET

results, programs = sys.argv[1], sys.argv[2:]
failed = False
skipped_lines = []
print("Windows suite results (passed / skipped / failed):")
for program in programs:
    try:
        tree = ET.parse(f"{results}/{program}.xml")
    except (OSError, ET.ParseError):
        print(f"  {program}: no results (see {results}/{program}.log)")
        failed = True
        continue
    passed = skipped = fails = 0
    for case in tree.iter("testcase"):
        name = f'{case.get("classname")}.{case.get("name")}'
        if case.find("failure") is not None:
            fails += 1
            print(f"  FAILED {name}")
        elif case.get("result") == "skipped" or case.find("skipped") is not None:
            skipped += 1
            reason = case.find("skipped")
            message = (reason.get("message") if reason is not None else "") or ""
            message = message.split("\n")[-1].strip() or message.strip()
            skipped_lines.append(f"    {program}: {name}: {message}")
        elif case.get("status") == "run":
            passed += 1
    failed = failed or fails > 0
    print(f"  {program}: {passed} passed, {skipped} skipped, {fails} failed")
if skipped_lines:
    print("  Skipped on Windows:")
    print("\n".join(skipped_lines))
sys.exit(1 if failed else 0)
EOF

echo "Windows suite: $((SECONDS - suite_start)) s"
exit $status
