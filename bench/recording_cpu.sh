#!/usr/bin/env bash
# CPU of the whole program recording 60 s of 44100 Hz stereo 16-bit beside parecord on the same
# input in the same run, and its resident memory after 10 s and 60 s of recording.
#   bench/recording_cpu.sh [BUILD_DIR] [SECONDS]   (default build/bench, configured and built if
#                                                  missing; 60 s)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
if [[ ! -x $build/app/velmora ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target velmora >/dev/null
fi
# The system Python, which has python3-xlib.
py=/usr/bin/python3
[[ -x $py ]] || py=python3
scripts/with-services.sh "$py" bench/recording_cpu.py "$PWD/$build/app/velmora" "${2:-60}"
