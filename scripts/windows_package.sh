#!/usr/bin/env bash
# Packs the Windows build for users: the programs with exactly the DLLs and Qt plugins they use
# (what windeployqt would pick, found by following each file's imports), the licences of what is
# shipped, an NSIS installer and a portable zip of the same files.
#   scripts/windows_package.sh BUILD_DIR QT_PREFIX OUT_DIR
# BUILD_DIR is the cross-built tree (src/app/tarnwick.exe, src/cli/tarnwick-cli.exe). Makes
# OUT_DIR/tarnwick-VERSION-windows-x64-setup.exe and OUT_DIR/tarnwick-VERSION-windows-x64.zip
# (one folder, Tarnwick, to unpack anywhere) and prints their sizes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
qt=$(cd "$2" && pwd)
out=$(mkdir -p "$3" && cd "$3" && pwd)
triple=x86_64-w64-mingw32

version=$(sed -n 's/^project(tarnwick VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
publisher=$(sed -n 's/^set(TARNWICK_PUBLISHER "\(.*\)")$/\1/p' "$root/CMakeLists.txt")
stage=$out/stage/Tarnwick
rm -rf "$out/stage" "$out/nsis"
mkdir -p "$stage" "$out/nsis"

# Where the DLLs a program imports come from: Qt's, then the compiler's runtime. Anything else
# it imports is Windows' own: nothing is printed for it.
runtime_dirs=("$qt/bin" "$(dirname "$("$triple-gcc-posix" -print-libgcc-file-name)")"
    "/usr/$triple/lib")
find_dll() {
    local dir match
    for dir in "${runtime_dirs[@]}"; do
        match=$(find "$dir" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null)
        [[ -n $match ]] && {
            echo "$match"
            return
        }
    done
    return 0
}

# Copies a file into the stage and, in turn, every DLL it needs.
declare -A staged=()
stage_file() {
    local source=$1 folder=$2 name dll found
    name=$(basename "$source")
    [[ -n ${staged[${name,,}]:-} ]] && return
    staged[${name,,}]=1
    mkdir -p "$stage/$folder"
    cp "$source" "$stage/$folder/$name"
    "$triple-strip" --strip-unneeded "$stage/$folder/$name"
    for dll in $("$triple-objdump" -p "$source" | awk '/DLL Name:/ { print $3 }'); do
        found=$(find_dll "$dll")
        if [[ -n $found ]]; then
            stage_file "$found" .
        fi
    done
}

stage_file "$build/src/app/tarnwick.exe" .
stage_file "$build/src/cli/tarnwick-cli.exe" .
# The plugins Qt loads by name at run time: the Windows platform and the native look.
stage_file "$qt/plugins/platforms/qwindows.dll" platforms
stage_file "$qt/plugins/styles/qwindowsvistastyle.dll" styles

# The licences of what is shipped: Qt (LGPL 3; the DLLs are Debian's qt6-base source, built by
# scripts/windows_qt.sh with the fix in scripts/windows_qt/), the compiler's runtime, and the
# libraries inside the programs (libcurl, libarchive, zlib).
licences=$stage/licenses
mkdir -p "$licences"
{
    echo "Tarnwick $version, by $publisher."
    echo
    echo "Third-party software in this folder, each under its own licence (files beside this one):"
    echo
    echo "- Qt $(dpkg-query -W -f='${Version}' qt6-base-dev) (Qt6*.dll, platforms/, styles/):"
    echo "  GNU LGPL version 3 (LGPL-3, which builds on GPL-3). Built from Debian's source package"
    echo "  qt6-base $(dpkg-query -W -f='${Version}' qt6-base-dev) with one change, the file"
    echo "  qtbase-qwindows-directwrite3-needs-direct2d.patch in this folder. You may replace these"
    echo "  DLLs with your own build of the same Qt version."
    echo "- The GCC runtime (libgcc_s_seh-1.dll, libstdc++-6.dll): GPL 3 with the GCC Runtime"
    echo "  Library Exception; mingw-w64's winpthreads (libwinpthread-1.dll): see mingw-w64.txt."
    echo "- libcurl, libarchive and zlib, inside tarnwick.exe and tarnwick-cli.exe: see curl.txt,"
    echo "  libarchive.txt and zlib.txt."
} >"$licences/THIRD-PARTY.txt"
cp /usr/share/common-licenses/LGPL-3 "$licences/LGPL-3.txt"
cp /usr/share/common-licenses/GPL-3 "$licences/GPL-3.txt"
cp "$root"/scripts/windows_qt/qtbase-*.patch "$licences/"
cp /usr/share/doc/libqt6core6/copyright "$licences/qt6-base.txt"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$licences/mingw-w64.txt"
cp /usr/share/doc/libcurl4/copyright "$licences/curl.txt"
cp /usr/share/doc/libarchive13/copyright "$licences/libarchive.txt"
cp /usr/share/doc/zlib1g/copyright "$licences/zlib.txt"

# The installer's lists: install every staged file; remove every one of them, then each folder
# from the deepest up (a folder still holding something else stays).
files=$out/nsis/files.nsh
unfiles=$out/nsis/unfiles.nsh
: >"$files"
: >"$unfiles"
while read -r dir; do
    rel=${dir#"$stage"}
    rel=${rel#/}
    win=${rel//\//\\}
    echo "SetOutPath \"\$INSTDIR${win:+\\$win}\"" >>"$files"
    while read -r file; do
        name=$(basename "$file")
        echo "File \"$file\"" >>"$files"
        echo "Delete \"\$INSTDIR${win:+\\$win}\\$name\"" >>"$unfiles"
    done < <(find "$dir" -maxdepth 1 -type f | sort)
done < <(find "$stage" -type d | sort)
while read -r dir; do
    rel=${dir#"$stage"/}
    echo "RMDir \"\$INSTDIR\\${rel//\//\\}\"" >>"$unfiles"
done < <(find "$stage" -mindepth 1 -type d | sort -r)

icon=$build/packaging/icon/tarnwick.ico
setup=$out/tarnwick-$version-windows-x64-setup.exe
size_kb=$(du -sk "$stage" | cut -f1)
makensis -V2 -DVERSION="$version" -DPUBLISHER="$publisher" -DICON="$icon" -DSIZE_KB="$size_kb" \
    -DLISTS="$out/nsis" -DOUTFILE="$setup" "$root/packaging/windows/tarnwick.nsi" \
    >"$out/nsis/makensis.log" 2>&1 || {
    cat "$out/nsis/makensis.log"
    exit 1
}

zip=$out/tarnwick-$version-windows-x64.zip
rm -f "$zip"
(cd "$out/stage" && python3 -m zipfile -c "$zip" Tarnwick)

echo "Windows package: $(find "$stage" -type f | wc -l) files, $((size_kb / 1024)) MiB installed"
echo "  $(basename "$setup"): $(du -k "$setup" | cut -f1) KiB"
echo "  $(basename "$zip"): $(du -k "$zip" | cut -f1) KiB"
