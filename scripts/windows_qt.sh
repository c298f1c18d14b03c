#!/usr/bin/env bash
# Cross-builds Qt 6 for 64-bit Windows (mingw-w64, POSIX threads) from Debian's own source package
# of the host's Qt version (qtbase), with only what the window and its tests need: QtCore, QtGui,
# QtWidgets, QtTest, the platform plugins (qwindows, qoffscreen, qminimal) and the native style.
# The host Qt (qt6-base-dev) provides moc, rcc and uic, so it must be the same version.
#   scripts/windows_qt.sh [CACHE_DIR]       (default: the tarnwick cache's windows-qt folder)
# Prints the install prefix on standard output; progress and timings go to standard error.
#
# Each configuration is built once into a folder of its own named after its key: the source
# version, the configure line below, the toolchain files, the source fixes in scripts/windows_qt/
# and the mingw-w64 compilers' version. A run that finds its key built costs a second; runs with
# the same key wait for each other (a lock beside the folder). A failed build keeps its build tree,
# so running again resumes it. The stamp beside the folder records the build's steps, wall and CPU
# time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/cache_dir.sh"
cache=$(mkdir -p "${1:-$tarnwick_cache/windows-qt}" && cd "${1:-$tarnwick_cache/windows-qt}" && pwd)
jobs=$(nproc)
toolchain=$root/cmake/mingw-w64-x86_64-qt.cmake
host_cmake=/usr/lib/x86_64-linux-gnu/cmake

say() { echo "$*" >&2; }

version=$(dpkg-query -W -f='${Version}' qt6-base-dev)

configure_qtbase() {
    local source=$1 build=$2 prefix=$3
    # Left out: what neither the window nor its tests use, nor the file dialog, message boxes and
    # styles they rely on: other calendars, inter-process memory, PDF, ODF and Markdown, animated
    # images, undo, the graphics view, and the widgets and dialogs the window never shows. The
    # input dialog and the table view stay: the native style includes and casts to them whether
    # they are built or not.
    local unused_features=(
        jalalicalendar islamiccivilcalendar hijricalendar sharedmemory systemsemaphore
        transposeproxymodel concatenatetablesproxymodel mimetype
        pdf textodfwriter textmarkdownreader textmarkdownwriter movie picture gif
        imageformat_ppm imageformat_xbm sessionmanager systemtrayicon
        undocommand undostack undogroup undoview graphicsview
        calendarwidget datetimeedit dial lcdnumber fontcombobox fontdialog colordialog
        errormessage wizard mdiarea toolbox keysequenceedit commandlinkbutton
        columnview tablewidget treewidget listwidget syntaxhighlighter textbrowser
        datawidgetmapper splashscreen)
    unused_features=("${unused_features[@]/#/-no-feature-}")
    # Debian's tarball lacks src/3rdparty/wintab, which the tablet code and the direct2d plugin
    # need. No network: the window downloads through the program's own code, not Qt's.
    (cd "$build" && "$source/configure" -prefix "$prefix" -xplatform win32-g++ -qt-host-path /usr \
        -release -shared -nomake examples -nomake tests \
        -no-dbus -no-opengl -no-icu -no-openssl -no-zstd -no-pkg-config \
        -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre \
        -no-feature-sql -no-feature-concurrent -no-feature-xml -no-feature-printsupport \
        -no-feature-vulkan -no-feature-tabletevent -no-feature-direct2d -no-feature-network \
        "${unused_features[@]}" \
        -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQT_HOST_PATH_CMAKE_DIR="$host_cmake")
}

mingw=$(dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev)
key=$( (echo "$version $mingw"
    declare -f configure_qtbase
    cat "$root/cmake/mingw-w64-x86_64.cmake" "$toolchain" "$root"/scripts/windows_qt/*.patch) |
    sha256sum | cut -c1-16)
prefix=$cache/qt-${version//[^A-Za-z0-9.]/_}-$key
work=$cache/build-$key
stamp=$prefix.qtbase.done

exec 9>"$prefix.lock"
flock 9

if [[ -f $stamp ]]; then
    say "Qt for Windows $version: built before ($(cat "$stamp"))"
    echo "$prefix"
    exit 0
fi
say "Qt for Windows $version: building into $prefix (a long first build; see $work/qtbase.log)"
start=$SECONDS
src=$work/src build=$work/build log=$work/qtbase.log
if [[ ! -f $build/build.ninja ]]; then
    rm -rf "$src" "$build"
    mkdir -p "$src" "$build"
    # apt-get source unpacks the source with Debian's patches applied; then our own fixes.
    (cd "$src" && apt-get source -qq "qt6-base=$version" >/dev/null 2>&1 ||
        apt-get source -qq "qt6-base=$version" >&2)
    source=$(find "$src" -mindepth 1 -maxdepth 1 -type d | head -n1)
    for fix in "$root"/scripts/windows_qt/qtbase-*.patch; do
        patch -d "$source" -p1 -s <"$fix"
    done
    configure_qtbase "$source" "$build" "$prefix" >"$log" 2>&1 || {
        tail -n 40 "$log" >&2
        exit 1
    }
fi
TIMEFORMAT="%0R s wall, %0U+%0S s CPU"
cpu=$( { time cmake --build "$build" --parallel "$jobs" >>"$log" 2>&1; } 2>&1) || {
    grep -E -B2 -A8 "error:|FAILED" "$log" | head -n 60 >&2
    say "Qt for Windows: build failed; its tree stays in $build, a second run resumes it"
    exit 1
}
cmake --install "$build" >>"$log" 2>&1 || {
    tail -n 40 "$log" >&2
    exit 1
}
steps=$(($(wc -l <"$build/.ninja_log") - 1))
echo "$steps steps, $cpu, $((SECONDS - start)) s in all, on $(date -u +%F)" >"$stamp"
say "Qt for Windows: $(cat "$stamp")"
rm -rf "$work"
du -sh "$prefix" | awk '{ print "Qt for Windows: " $1 " installed" }' >&2
echo "$prefix"
