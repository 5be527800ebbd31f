#!/usr/bin/env bash
# Installs the Debian packages Velmora needs, when any is missing.
#   scripts/deps.sh run    what building and running the program needs
#   scripts/deps.sh test   that, plus what the test suite needs (sound server, X server, tools)
#   scripts/deps.sh bench  that, plus the reference encoders bench/encoding.sh compares with
#   scripts/deps.sh screenshot   that, plus ImageMagick's import and qt6ct for scripts/screenshot.sh
set -euo pipefail

build=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-qpa-plugins libpulse-dev libsndfile1-dev
       libspeexdsp-dev libwebrtc-audio-processing-dev libfontconfig-dev libharfbuzz-dev libwayland-dev
       libxcb1-dev)
runtime=(qt6-translations-l10n fonts-noto-cjk xdg-utils)
tests=(xvfb xauth pulseaudio pulseaudio-utils sox ffmpeg python3 python3-xlib xdotool
       x11-utils clang libclang-rt-14-dev at-spi2-core python3-pyatspi dbus-daemon dbus-bin dpkg-dev file
       lintian appstream desktop-file-utils pipewire pipewire-pulse pipewire-bin wireplumber
       alsa-utils libasound2-plugins
       locales  # the sources of the C locales tests/desktop.cmake makes
       espeak-ng  # real speech for the echo canceller's tests
       gdb  # the stacks of a program that does not end, in tests/support/xwin.py
       weston xwayland qt6-wayland  # a Wayland session, in tests/wayland_session.py
       dunst  # a desktop notification server, in tests/DesktopNotificationsTest.cpp
       libcurl4-openssl-dev)  # libcurl: only bench/http_memory.sh's comparison

# Only bench/encoding.sh runs these, beside the program's own encoding.
bench=(lame flac opus-tools)
screenshot=(imagemagick qt6ct)

wanted=("${build[@]}" "${runtime[@]}")
case "${1:-run}" in
  test) wanted+=("${tests[@]}") ;;
  bench) wanted+=("${tests[@]}" "${bench[@]}") ;;
  screenshot) wanted+=("${tests[@]}" "${screenshot[@]}") ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
options=(-o DPkg::Lock::Timeout=900)
# A CI machine is used once: there dpkg need not sync each file it unpacks to disk, which takes
# about a quarter of the time on a fresh machine.
case ${CI:-} in "" | 0 | false) ;; *) options+=(-o Dpkg::Options::=--force-unsafe-io) ;; esac
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends \
  "${options[@]}" "${missing[@]}"
