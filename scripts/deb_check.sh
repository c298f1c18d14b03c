#!/usr/bin/env bash
# Builds the Debian package from a built tree and tries it the way a user gets it:
#   scripts/deb_check.sh BUILD_DIR
# cpack makes tarnwick_VERSION_amd64.deb; lintian checks it; apt-get, in simulation, resolves
# its dependencies against this system's archive; the package is unpacked into a scratch root
# (dpkg-deb -x, no container needed), its installed tarnwick-cli cuts a generated sample, and its
# installed window starts under Xvfb, shows "Tarnwick" and is photographed
# (BUILD_DIR/package/tarnwick-linux.png).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
out=$build/package
failures=0

fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || {
    tail -n 30 "$out/cpack.log"
    exit 1
}
deb=$(find "$out" -maxdepth 1 -name 'tarnwick_*_amd64.deb' | head -n1)
[[ -n $deb ]] || {
    echo "FAILED: cpack made no tarnwick_*_amd64.deb"
    exit 1
}
echo "package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"
dpkg-deb -f "$deb" Depends Recommends | sed 's/^/  /'

# lintian, every tag shown; an error or warning fails the check unless
# packaging/linux/lintian-accepted names it with its reason.
echo "--- lintian"
lintian --info "$deb" >"$out/lintian.txt" 2>&1 || true
grep -E '^[EWIPX]: ' "$out/lintian.txt" || echo "(no tags)"
accepted=$(grep -vE '^(#|$)' "$root/packaging/linux/lintian-accepted" || true)
while read -r level _ tag _; do
    [[ $level == [EW]: ]] || continue
    grep -qxF "$tag" <<<"$accepted" || fail "lintian: $level $tag"
done < <(grep -E '^[EWIPX]: ' "$out/lintian.txt")

echo "--- dependencies (apt-get, simulated)"
if ! apt-get install --simulate --no-install-recommends "$deb" >"$out/apt.txt" 2>&1; then
    tail -n 20 "$out/apt.txt"
    fail "the package's dependencies cannot be installed"
fi

echo "--- unpacked into $out/root"
dpkg-deb -x "$deb" "$out/root"
for file in usr/bin/tarnwick usr/bin/tarnwick-cli usr/share/applications/tarnwick.desktop \
    usr/share/icons/hicolor/scalable/apps/tarnwick.svg \
    usr/share/icons/hicolor/48x48/apps/tarnwick.png usr/share/man/man1/tarnwick.1.gz \
    usr/share/man/man1/tarnwick-cli.1.gz usr/share/doc/tarnwick/copyright; do
    [[ -e $out/root/$file ]] || fail "the package lacks /$file"
done
desktop-file-validate "$out/root/usr/share/applications/tarnwick.desktop" ||
    fail "the desktop entry is not valid"

# The installed programs run from the scratch root with this system's libraries; HOME is a
# scratch folder, so nothing lands in the real one.
export HOME=$out/home
mkdir -p "$HOME"
cli=$out/root/usr/bin/tarnwick-cli
echo "--- installed tarnwick-cli"
"$cli" --version
sample=$out/sample.mp4
bash "$root/scripts/make_sample.sh" -d 14 -s 320x180 "$sample" >/dev/null
if "$cli" "$sample" "$out/sample_cut.mp4" </dev/null >"$out/cli.log" 2>&1; then
    duration() { ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$1"; }
    before=$(duration "$sample")
    after=$(duration "$out/sample_cut.mp4")
    echo "cut the sample from $before s to $after s"
    # The sample has two pauses of 1.2 s and 2 s, less the margins kept around the sound.
    awk -v a="$before" -v b="$after" 'BEGIN { exit !(b > a - 3.2 && b < a - 2.0) }' ||
        fail "the cut sample lasts $after s of $before s"
else
    tail -n 20 "$out/cli.log"
    fail "the installed tarnwick-cli could not cut the sample"
fi

echo "--- installed window under Xvfb"
source "$root/scripts/virtual_display.sh"
source "$root/scripts/window_shot.sh"
start_virtual_display
QT_QPA_PLATFORM=xcb "$out/root/usr/bin/tarnwick" >"$out/window.log" 2>&1 &
app=$!
if shot_main_window "$app" "$out/tarnwick-linux.png"; then
    echo "main window: $shot_summary"
else
    cat "$out/window.log"
    fail "the installed window did not show: $shot_summary"
fi
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
stop_virtual_display

if ((failures)); then
    echo "Debian package: $failures check(s) failed"
    exit 1
fi
echo "Debian package: all checks passed"
