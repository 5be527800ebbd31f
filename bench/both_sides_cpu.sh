#!/usr/bin/env bash
# CPU of the program recording both sides (the default input and what the computer plays,
# mixed) beside recording the default input alone, its window shown and then unmapped, in the same
# run, on PulseAudio and PipeWire: 44100 Hz stereo 16-bit, median of ROUNDS rounds of SECONDS
# each, and the ratios of the two.
#   bench/both_sides_cpu.sh [BUILD_DIR] [SECONDS] [ROUNDS]   (default build/bench, configured
#                                                           and built if missing; 60; 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
seconds=${2:-60}
rounds=${3:-3}
[[ -f $build/CMakeCache.txt ]] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target velmora velmora_start_bench >/dev/null
py=/usr/bin/python3
[[ -x $py ]] || py=python3
for server in ${VELMORA_SOUND_SERVER:-pulseaudio pipewire}; do
  VELMORA_SOUND_SERVER=$server scripts/with-services.sh "$py" bench/recording_cpu.py \
    "$PWD/$build/app/velmora" "$PWD/$build/bench/recorder/velmora_start_bench" both "$seconds" "$rounds"
done
