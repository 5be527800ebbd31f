#!/usr/bin/env bash
# The CPU the running level meter adds to a recording, beside a bare widget of its size repainted
# at its rate, and the recording's CPU with the meter running, with it stopped and beside
# parecord; on PulseAudio, then on PipeWire.
#   bench/level_meter.sh [BUILD_DIR] [SECONDS_PER_PHASE] [ROUNDS]   (default build/bench, 30 s
#                                          and 3 rounds; configured if missing, and the two
#                                          programs brought up to date)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
[[ -f $build/CMakeCache.txt ]] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target velmora velmora_bare_meter >/dev/null
# The system Python, which has python3-xlib.
py=/usr/bin/python3
[[ -x $py ]] || py=python3
for server in pulseaudio pipewire; do
  VELMORA_SOUND_SERVER=$server scripts/with-services.sh "$py" bench/level_meter.py \
    "$PWD/$build/app/velmora" "$PWD/$build/bench/bare/velmora_bare_meter" "${2:-30}" "${3:-3}"
done
