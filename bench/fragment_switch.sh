#!/usr/bin/env bash
# Whether a record stream keeps every frame, in order, while its fragment changes
# (pa_stream_set_buffer_attr, 250 ms to 20 ms and back), while a second stream (20 ms) opens and
# closes on the same source or on another, and, on PipeWire, while the graph's quantum is forced
# down and back from outside (pw-metadata clock.force-quantum). The source carries a counter
# played into a null sink by pacat: the sink's monitor, and a channel of a stereo sink's monitor
# remapped into a source. Each row: frames read, beats, breaks of the count, frames skipped in
# all (repeated where negative), holes. On PulseAudio and PipeWire.
#   bench/fragment_switch.sh [BUILD_DIR]   (default build/bench, configured and built if missing)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
if [[ ${VELMORA_BENCH_INNER:-} != 1 ]]; then
  if [[ ! -x $build/bench/fragment_switch/velmora_fragment_switch_bench ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" --target velmora_fragment_switch_bench >/dev/null
  fi
  for server in pulseaudio pipewire; do
    echo "== $server"
    VELMORA_SOUND_SERVER=$server VELMORA_BENCH_INNER=1 scripts/with-services.sh "$0" "$build"
  done
  exit 0
fi
driver=$PWD/$build/bench/fragment_switch/velmora_fragment_switch_bench
dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-bench.XXXXXX")
players=()
trap 'kill "${players[@]}" 2>/dev/null || true; rm -rf "$dir"' EXIT
python3 - "$dir" <<'PY'
import struct, sys
n = 48000 * 200
with open(sys.argv[1] + "/mono.raw", "wb") as f:
    f.write(b"".join(struct.pack("<H", i & 0xFFFF) for i in range(n)))
with open(sys.argv[1] + "/stereo.raw", "wb") as f:
    f.write(b"".join(struct.pack("<HH", i & 0xFFFF, (3 * i) & 0xFFFF) for i in range(n)))
PY
load() { pactl load-module "$@" >/dev/null; }
for sink in fs_a fs_b; do
  load module-null-sink sink_name=$sink format=s16le rate=48000 channels=1 channel_map=mono
done
load module-null-sink sink_name=fs_st format=s16le rate=48000 channels=2 channel_map=front-left,front-right
load module-remap-source master=fs_st.monitor source_name=fs_rem_a master_channel_map=front-left channel_map=mono
load module-remap-source master=fs_st.monitor source_name=fs_rem_b master_channel_map=front-right channel_map=mono
play() { pacat --playback --raw --format=s16le --rate=48000 --channels="$2" --latency-msec=100 -d "$1" "$3" & players+=($!); }
play fs_a 1 "$dir/mono.raw"
play fs_b 1 "$dir/mono.raw"
play fs_st 2 "$dir/stereo.raw"
sleep 1
row() { printf '%-44s ' "$*"; "$driver" "$@" 2>/dev/null | tail -1 | sed 's/^[^:]*: //'; }
for pair in "fs_a.monitor fs_b.monitor" "fs_rem_a fs_rem_b"; do
  read -r source other <<<"$pair"
  for mode in none attr second both; do row "$source" "$mode" 10 200; done
  for mode in second both; do row "$source" "$mode" 10 200 "$other"; done
done
if [[ $VELMORA_SOUND_SERVER == pipewire ]]; then
  # Nothing done by the stream: the quantum forced to 512 frames and let go, ten times.
  printf '%-44s ' "fs_a.monitor none, quantum forced to 512"
  "$driver" fs_a.monitor none 10 200 >"$dir/forced.txt" 2>/dev/null &
  reader=$!
  sleep 1
  for _ in $(seq 10); do
    pw-metadata -n settings 0 clock.force-quantum 512 >/dev/null; sleep 0.4
    pw-metadata -n settings 0 clock.force-quantum 0 >/dev/null; sleep 0.4
  done
  wait "$reader"
  tail -1 "$dir/forced.txt" | sed 's/^[^:]*: //'
fi
