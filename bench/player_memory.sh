#!/usr/bin/env bash
# Resident memory of the player while it plays a 10-minute WAV, beside a 10-second one: a player
# that streams a buffer at a time shows the same figures for both.
#   bench/player_memory.sh [BUILD_DIR]   (default build/bench, configured and built if missing)
# Runs under scripts/with-services.sh's private sound server; what reached the output is checked
# by recording velmora_out's monitor, so a player that plays nothing can't pass for a lean one.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
if [[ ! -x $build/bench/player/velmora_player_bench ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target velmora_player_bench >/dev/null
fi
driver=$PWD/$build/bench/player/velmora_player_bench

bench_dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-bench.XXXXXX")
trap 'rm -rf "$bench_dir"' EXIT
seconds=8
sox -q -n -r 44100 -c 2 -b 16 "$bench_dir/10s.wav" synth 10 sine 1000 vol 0.5
sox -q -n -r 44100 -c 2 -b 16 "$bench_dir/10min.wav" synth 600 sine 1000 vol 0.5

# One run: the driver's figures, then the RMS level heard on the output while it played.
run() {
  local file=$1
  parec --device=velmora_out.monitor --format=s16le --rate=44100 --channels=1 >"$bench_dir/heard.raw" &
  local rec=$!
  sleep 0.3
  "$driver" "$file" "$seconds"
  kill "$rec"; wait "$rec" 2>/dev/null || true
  sox -t raw -r 44100 -e signed -b 16 -c 1 "$bench_dir/heard.raw" -n stat 2>&1 |
    awk '/RMS +amplitude/ { printf "heard_rms=%s\n", $3 }'
}
export -f run
export driver bench_dir seconds

scripts/with-services.sh bash -c '
  for f in 10s 10min; do
    size=$(stat -c %s "$bench_dir/$f.wav")
    echo "== $f.wav ($((size / 1024)) KiB), playing for ${seconds} s"
    run "$bench_dir/$f.wav" | tee "$bench_dir/$f.out"
  done
  peak() { sed -n "s/.*rss_peak_kib=\([0-9]*\).*/\1/p" "$bench_dir/$1.out"; }
  short=$(peak 10s); long=$(peak 10min)
  echo "peak RSS: 10s=${short} KiB 10min=${long} KiB difference=$((long - short)) KiB" \
       "ratio=$(awk -v a="$long" -v b="$short" "BEGIN { printf \"%.3f\", a / b }")"
'
