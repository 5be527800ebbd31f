#!/usr/bin/env bash
# Installs what is missing, builds Velmora and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
# Without a display the program could only stop at start, once all is built: say so first. A
# platform chosen with QT_QPA_PLATFORM (offscreen, vnc, ...) needs none.
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} && -z ${QT_QPA_PLATFORM:-} ]]; then
  echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): run it from a terminal" \
    "in the desktop session, or set DISPLAY (ssh -X for a remote one)" >&2
  exit 1
fi
bash scripts/deps.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF
cmake --build build/release
exec build/release/app/velmora
