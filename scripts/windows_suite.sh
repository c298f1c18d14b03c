#!/usr/bin/env bash
# The Windows suite: cross-builds the whole program for 64-bit Windows (mingw-w64, POSIX threads):
# tarnwick.exe (the window, on Qt built from Debian's source by scripts/windows_qt.sh),
# tarnwick-cli.exe and the tests of every folder; runs the tests under wine, headless (the
# window's on Qt's offscreen platform); packs the installer and the portable zip
# (scripts/windows_package.sh) and tries the installer's round trip on a virtual screen
# (scripts/windows_installer_check.sh).
#   scripts/windows_suite.sh [BUILD_DIR]     (default build/windows)
# What is built from Debian's sources (the libraries, Qt) is kept outside the checkout
# (scripts/cache_dir.sh: /var/cache/tarnwick, or $TARNWICK_CACHE_DIR), so a second run, also from
# a fresh clone, skips it.
# Prints, per test program, how many tests passed, were skipped (with every skipped test and its
# reason) and failed, and the installer's size; exits non-zero when a test or check failed or did
# not run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/build/windows}" && cd "${1:-$root/build/windows}" && pwd)
jobs=$(nproc)
suite_start=$SECONDS
status=0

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

step "Qt for Windows (cached in $tarnwick_cache/windows-qt)"
gui=ON
if ! qt=$(bash "$root/scripts/windows_qt.sh"); then
    echo "FAILED: Qt could not be built for Windows: building without the window"
    gui=OFF
    status=1
fi

step "cross-build"
build=$out/tarnwick
# CMake's cache remembers where it found Qt: a Qt built for another key (or none) means finding
# it afresh. The objects stay, and only those that include Qt's headers are compiled again.
if [[ -f $build/CMakeCache.txt && "$(cat "$build/qt-prefix.txt" 2>/dev/null)" != "${qt:-}" ]]; then
    rm -f "$build/CMakeCache.txt"
fi
mkdir -p "$build"
echo "${qt:-}" >"$build/qt-prefix.txt"
# -O2: at -O3 GCC 12 warns falsely about std::string copies (-Wrestrict, GCC bug 105329), and
# warnings are errors.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_WERROR=ON \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_FIND_ROOT_PATH="$deps/prefix${qt:+;$qt}" -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DTARNWICK_BUILD_GUI=$gui -DTARNWICK_WITH_DOWNLOADS=$downloads >"$out/configure.log" 2>&1 || {
    tail -n 40 "$out/configure.log"
    exit 1
}
programs=(platform_tests tools_tests engine_tests cli_tests)
targets=(tarnwick-cli)
if [[ $gui == ON ]]; then
    programs+=(app_tests)
    targets+=(tarnwick)
fi
cmake --build "$build" --parallel "$jobs" --target "${targets[@]}" "${programs[@]}" >"$out/build.log" 2>&1 ||
    {
        grep -E -A5 "error|FAILED" "$out/build.log" | head -n 60
        exit 1
    }

step "wine prefix"
export WINEPREFIX=$out/wineprefix WINEARCH=win64 WINEDEBUG=-all
# No window may open: wine's own dialogs (crash reports, the Mono and Gecko installers) stay off.
# A program that crashes ends at once (no debugger waiting for someone).
export DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
source "$root/scripts/wine_fonts.sh"
wine_fonts_without_colour_emoji "$out/fonts"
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
# The window's tests draw on Qt's offscreen platform; the programs find the Qt DLLs and the
# compiler's runtime DLLs they need through the search path.
export QT_QPA_PLATFORM=offscreen
if [[ $gui == ON ]]; then
    gcc_runtime=$(dirname "$(x86_64-w64-mingw32-gcc-posix -print-libgcc-file-name)")
    export WINEPATH="Z:${qt//\//\\}\\bin;Z:${gcc_runtime//\//\\};Z:\\usr\\x86_64-w64-mingw32\\lib"
fi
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

unset WINEPATH QT_QPA_PLATFORM
if [[ $gui == ON ]]; then
    step "installer and portable zip"
    if bash "$root/scripts/windows_package.sh" "$build" "$qt" "$out/package"; then
        step "installer round trip under wine"
        bash "$root/scripts/windows_installer_check.sh" "$out/package" \
            "$build/tests/support/fake_tool.exe" || status=1
    else
        echo "FAILED: the installer could not be made"
        status=1
    fi
fi

echo "Windows suite: $((SECONDS - suite_start)) s"
exit $status
