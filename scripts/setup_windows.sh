#!/usr/bin/env bash
# Installs what the Windows suite needs on Debian 12, asking apt-get only for what is missing: the
# mingw-w64 cross compilers, wine (64-bit, with GnuTLS, which wine's Schannel is built on), zlib
# for mingw, and a deb-src entry for Debian's own archive so that the libraries Debian ships no
# mingw build of can be built from its source packages. Packages named as arguments are added.
set -euo pipefail

# NSIS makes the installer; the programs' icon is rendered from SVG (librsvg) and packed into an
# .ico (icoutils, whose wrestool also reads the version resource back in the round trip).
packages=(mingw-w64 wine wine64 libz-mingw-w64-dev libgnutls30 dpkg-dev nsis librsvg2-bin icoutils
    "$@")

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
apt_get=("${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

# Source entries: the deb entries of the configured Debian archive, as deb-src.
updated=0
if ! apt-get indextargets --format '$(IDENTIFIER)' 2>/dev/null | grep -qx Sources; then
    list=/etc/apt/sources.list.d/tarnwick-deb-src.sources
    echo "Adding $list"
    {
        for f in /etc/apt/sources.list.d/*.sources; do
            [[ -f $f && $f != "$list" ]] || continue
            # Each stanza with Types: deb becomes one with Types: deb-src.
            awk 'BEGIN { RS = ""; ORS = "\n\n" }
                 /(^|\n)Types:([^\n]* )?deb( [^\n]*)?(\n|$)/ {
                     sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
        done
        if [[ -f /etc/apt/sources.list ]]; then
            # One-line entries without options ("deb URI SUITE COMPONENTS...").
            awk '$1 == "deb" && $2 !~ /^\[/ {
                     printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:", $2, $3
                     for (i = 4; i <= NF; i++) printf " %s", $i
                     printf "\n\n" }' /etc/apt/sources.list
        fi
    } | "${sudo_cmd[@]}" tee "$list" >/dev/null
    "${apt_get[@]}" update -qq
    updated=1
fi

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    ((updated)) || "${apt_get[@]}" update -qq
    DEBIAN_FRONTEND=noninteractive "${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
