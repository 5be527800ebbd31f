#!/usr/bin/env bash
# CPU and wake-ups of recording 44100 Hz stereo 16-bit: the program with its window shown and
# unmapped, the recorder alone, parecord and arecord -D pulse, each in turn on the same server and
# input, median of ROUNDS rounds of SECONDS each, on three set-ups: PulseAudio with a null sink's
# monitor as input, PulseAudio with module-null-source, and PipeWire through pipewire-pulse.
#   bench/recording_cpu.sh [BUILD_DIR] [SECONDS] [ROUNDS]   (default build/bench, configured and
#                                                          built if missing; 60; 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
seconds=${2:-60}
rounds=${3:-3}
[[ -f $build/CMakeCache.txt ]] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target velmora velmora_start_bench >/dev/null
# The system Python, which has python3-xlib.
py=/usr/bin/python3
[[ -x $py ]] || py=python3
run() {
  VELMORA_SOUND_SERVER=$1 scripts/with-services.sh "$py" bench/recording_cpu.py \
    "$PWD/$build/app/velmora" "$PWD/$build/bench/recorder/velmora_start_bench" "$2" "$seconds" "$rounds"
}
[[ -n "${ONLY:-}" ]] || run pulseaudio monitor
run pulseaudio null-source
run pipewire monitor
