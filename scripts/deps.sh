#!/usr/bin/env bash
# Installs the Debian packages Velmora needs, when any is missing.
#   scripts/deps.sh run    what building and running the program needs
#   scripts/deps.sh test   that, plus what the test suite needs (sound server, X server, tools)
#   scripts/deps.sh bench  that, plus the reference encoders bench/encoding.sh compares with
set -euo pipefail

build=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-qpa-plugins libpulse-dev libsndfile1-dev
       libspeexdsp-dev libfontconfig-dev libwayland-dev)
runtime=(qt6-translations-l10n fonts-noto-cjk xdg-utils)
tests=(xvfb xauth pulseaudio pulseaudio-utils sox ffmpeg python3 python3-xlib xdotool imagemagick
       x11-utils clang libclang-rt-14-dev at-spi2-core python3-pyatspi dbus-daemon dbus-bin dpkg-dev file
       lintian appstream desktop-file-utils pipewire pipewire-pulse pipewire-bin wireplumber
       alsa-utils libasound2-plugins
       weston xwayland qt6-wayland  # a Wayland session, in tests/wayland_session.py
       libcurl4-openssl-dev)  # libcurl: only bench/http_memory.sh's comparison

# Only bench/encoding.sh runs these, beside the program's own encoding.
bench=(lame flac opus-tools)

wanted=("${build[@]}" "${runtime[@]}")
[[ "${1:-run}" == test || "${1:-run}" == bench ]] && wanted+=("${tests[@]}")
[[ "${1:-run}" == bench ]] && wanted+=("${bench[@]}")

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
