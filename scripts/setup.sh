#!/usr/bin/env bash
# Installs what building and testing Tarnwick needs on Debian 12, asking apt-get only for the
# packages that are missing, so a second run costs a second.
set -euo pipefail
# pocketsphinx-testdata, codec2-examples, asterisk-core-sounds-en-wav (a telephone exchange's
# prompts) and alsa-utils (speaker-test's channel names) ship recorded speech, espeak-ng, flite and
# festival (an American man's and an Italian woman's voice) speak more of it, sox converts it and
# python3-numpy mixes it with noise: the detection corpus (bench/detection_corpus.py) that the
# tests score the automatic level on.

packages=(
    build-essential cmake ninja-build pkg-config clang-format
    clang libclang-rt-14-dev
    libgtest-dev googletest
    qt6-base-dev qt6-multimedia-dev libgl-dev
    libcurl4-openssl-dev libarchive-dev libssl-dev nlohmann-json3-dev
    ca-certificates openssl python3
    ffmpeg melt libxml2-utils locales
    xvfb xauth xdotool imagemagick fonts-noto-color-emoji fonts-dejavu-core
    # The Debian package: CPack's dependency scan (dpkg-shlibdeps, file), the icon's PNG sizes,
    # tarnwick-cli's manual page from its --help, and the package's checks.
    dpkg-dev file librsvg2-bin help2man desktop-file-utils lintian
    pulseaudio pulseaudio-utils
    pocketsphinx-testdata codec2-examples espeak-ng flite sox python3-numpy
    festival festvox-kallpc16k festvox-italp16k asterisk-core-sounds-en-wav alsa-utils
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
