#!/usr/bin/env bash
# Both sides together on two clocks, mixed for SECONDS through the two-input mix, on PulseAudio
# and on PipeWire; each row prints the offset over time, at the start, its largest and the drift
# left over (ppm), and the dropouts. The rows: two pipe sources, the second paced PPM fast; and as
# a call is made, with a null sink's monitor as the other side: one clock with the microphone (the
# monitor remapped), and a microphone (a pipe source) 300 ppm fast and 300 ppm slow.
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
  for row in "$ppm pipes" "0 clock" "300 monitor" "-300 monitor"; do
    read -r row_ppm kind <<<"$row"
    VELMORA_SOUND_SERVER=$server scripts/with-services.sh \
      python3 bench/drift.py "$PWD/$build/bench/mix/velmora_mix_bench" "$seconds" "$row_ppm" "$kind"
  done
done
