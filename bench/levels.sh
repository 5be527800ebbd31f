#!/usr/bin/env bash
# The CPU of showing the input's level while recording, from the recorder's deliveries or from a
# server-side peak stream, beside recording without levels, on PulseAudio (a null sink's monitor,
# and module-null-source) and on PipeWire; and how soon a tone shows in the levels either way.
#   bench/levels.sh [BUILD_DIR] [SECONDS] [ROUNDS]   (default build/bench, configured and built if
#                                                   missing; 60; 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
seconds=${2:-60}
rounds=${3:-3}
[[ -f $build/CMakeCache.txt ]] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target velmora_levels_bench >/dev/null
run() {
  VELMORA_SOUND_SERVER=$1 scripts/with-services.sh python3 bench/levels.py \
    "$PWD/$build/bench/recorder/velmora_levels_bench" "$2" "$seconds" "$rounds"
}
run pulseaudio monitor
run pulseaudio null-source
run pipewire monitor
