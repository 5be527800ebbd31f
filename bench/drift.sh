#!/usr/bin/env bash
# Both sides together on two clocks: a pipe source paced PPM fast against another, mixed for
# SECONDS through the two-input mix; prints the offset over time and the dropouts, on PulseAudio
# and on PipeWire.
#   bench/drift.sh [BUILD_DIR] [SECONDS] [PPM]   (default build/bench, configured and built if
#                                                missing; 600; 200)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
seconds=${2:-600}
ppm=${3:-200}
[[ -f $build/CMakeCache.txt ]] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target velmora_mix_bench >/dev/null
for server in pulseaudio pipewire; do
  VELMORA_SOUND_SERVER=$server scripts/with-services.sh \
    python3 bench/drift.py "$PWD/$build/bench/mix/velmora_mix_bench" "$seconds" "$ppm"
done
