#!/usr/bin/env bash
# The echo canceller of a both-sides recording: what it does to a call heard through a room
# (velmora_echo_bench: espeak-ng's Mandarin, the echo 40, 100 and 150 ms late, beside speexdsp's
# canceller on the same sound), then, in the same run, the CPU of recording one input, both sides,
# and both sides with the echo cancelled, through the mix bench's own capture (20 ms fragments,
# 44100 Hz stereo, so through the canceller's resamplers to 48000 Hz), on PulseAudio and PipeWire.
#   bench/echo.sh [BUILD_DIR] [SECONDS]   (default build/bench, configured and built if missing; 60)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
seconds=${2:-60}
[[ -f $build/CMakeCache.txt ]] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target velmora_echo_bench velmora_mix_bench >/dev/null
"$build/bench/echo/velmora_echo_bench" 48000
bench=$PWD/$build/bench/mix/velmora_mix_bench
for server in ${VELMORA_SOUND_SERVER:-pulseaudio pipewire}; do
  VELMORA_SOUND_SERVER=$server scripts/with-services.sh bash -c '
    set -euo pipefail
    out=$(mktemp)
    setsid bash -c "sox -q -n -r 44100 -c 2 -b 16 -e signed -t raw - synth 100000 sine 1000 vol 0.5 |
      pacat --latency-msec=50 -d velmora_out --rate=44100 --channels=2 --format=s16le" &
    player=$!
    trap "rm -f $out; kill -- -$player 2>/dev/null || true" EXIT
    cpu() { awk "/^cpu/ { print \$2 + \$5 }"; }
    one=$("$1" velmora_in.monitor - "$2" "$out" | cpu)
    both=$("$1" velmora_in.monitor velmora_out.monitor "$2" "$out" | cpu)
    echo=$(VELMORA_MIX_ECHO=1 "$1" velmora_in.monitor velmora_out.monitor "$2" "$out" | cpu)
    awk -v s="$3" -v one="$one" -v both="$both" -v echo="$echo" -v t="$2" "BEGIN {
      printf \"%s: one input %.3f s CPU (%.2f%%), both sides %.3f s (%.2f%%), both cancelled %.3f s (%.2f%%); cancelled against one input %.2f, against both %.2f\\n\",
        s, one, 100 * one / t, both, 100 * both / t, echo, 100 * echo / t, echo / one, echo / both }"
  ' _ "$bench" "$seconds" "$server"
done
