#!/usr/bin/env bash
# The CPU of recording both sides (the default input and what the computer plays, mixed through
# the two-input mix) beside recording the default input alone, in the same run, on PulseAudio and
# PipeWire. Both through the mix bench's own capture: 20 ms fragments, 44100 Hz stereo.
#   bench/mix_cpu.sh [BUILD_DIR] [SECONDS]   (default build/bench, configured and built if
#                                            missing; 60)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
seconds=${2:-60}
[[ -f $build/CMakeCache.txt ]] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target velmora_mix_bench >/dev/null
bench=$PWD/$build/bench/mix/velmora_mix_bench
for server in ${VELMORA_SOUND_SERVER:-pulseaudio pipewire}; do
  VELMORA_SOUND_SERVER=$server scripts/with-services.sh bash -c '
    set -euo pipefail
    out=$(mktemp)
    # What the computer plays: a tone into velmora_out, whose monitor the second side records.
    setsid bash -c "sox -q -n -r 44100 -c 2 -b 16 -e signed -t raw - synth 100000 sine 1000 vol 0.5 |
      pacat --latency-msec=50 -d velmora_out --rate=44100 --channels=2 --format=s16le" &
    player=$!
    trap "rm -f $out; kill -- -$player 2>/dev/null || true" EXIT
    one=$("$1" velmora_in.monitor - "$2" "$out" | awk "/^cpu/ { print \$2 + \$5 }")
    both=$("$1" velmora_in.monitor velmora_out.monitor "$2" "$out" | tee /dev/stderr |
           awk "/^cpu/ { print \$2 + \$5 }")
    awk -v s="$3" -v one="$one" -v both="$both" -v t="$2" "BEGIN {
      printf \"%s: one input %.3f s CPU (%.2f%%), both sides %.3f s (%.2f%%), ratio %.2f\\n\",
        s, one, 100 * one / t, both, 100 * both / t, both / one }"
  ' _ "$bench" "$seconds" "$server"
done
