#!/usr/bin/env bash
# Saving a 10-minute 44100 Hz stereo recording as MP3, FLAC and Opus, as the save does, beside
# the reference encoders at the same settings in the same run: lame -V 2 and ffmpeg's libmp3lame
# at -q:a 2, flac -5, opusenc at the same bitrate (it resamples with speexdsp at quality 5 too).
# Three rounds each, medians, and the ratio of wall times (the bar: at most 1.2). Then each save
# through the save flow with the real progress box over a window: when the box showed and the
# longest gap between two ticks of a 10 ms timer. Then the resampler Opus needs, at each quality:
# CPU for the 10 minutes and a tone's error at 1, 15 and 19 kHz.
#   bench/encoding.sh [BUILD_DIR]   (default build/bench, configured and built if missing)
# Needs lame, flac and opus-tools (scripts/deps.sh bench) and ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
if [[ ! -f $build/build.ninja ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" --target velmora_encoding_bench >/dev/null
driver=$PWD/$build/bench/encoding/velmora_encoding_bench
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-encoding.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Pink noise on the left, a tone on the right: neither silence nor a signal a codec finds easy.
sox -n -r 44100 -c 2 -b 16 "$work/in.wav" synth 600 pinknoise sine 440 vol 0.4
echo "recording: $(soxi -D "$work/in.wav") s, $(soxi -r "$work/in.wav") Hz, $(soxi -c "$work/in.wav") channels"

seconds() {
  local start; start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }'
}
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
kbps() { awk -v s="$(stat -c %s "$1")" 'BEGIN { printf "%.0f", s * 8 / 600 / 1000 }'; }

declare -A ours refs
# The Opus bitrate the program chooses for 44100 Hz stereo: the reference encoder's default.
opus_kbps=96
for format in mp3 flac opus; do
  walls=() cpus=()
  for round in 1 2 3; do
    cp "$work/in.wav" "$work/take.wav"
    read -r wall cpu < <("$driver" encode "$format" "$work/take.wav" "$work/ours.$format")
    walls+=("$wall") cpus+=("$cpu")
  done
  ours[$format]=$(median "${walls[@]}")
  echo "$format, Velmora: wall ${walls[*]} s, CPU ${cpus[*]} s; $(kbps "$work/ours.$format") kbit/s"
done
# Ours is the whole save, which syncs the file before it is renamed into place; the reference
# encoders do not sync. Each is timed as it is, and again with its file synced after it, so that
# both comparisons are there.
declare -A synced
reference() {  # NAME FORMAT COMMAND...
  local name=$1 format=$2; shift 2
  local times=() with_sync=()
  for round in 1 2 3; do
    times+=("$(seconds "$@")")
    with_sync+=("$(seconds bash -c '"${@:2}" && sync --data "$1"' _ "$work/ref.$format" "$@")")
  done
  refs[$name]=$(median "${times[@]}")
  synced[$name]=$(median "${with_sync[@]}")
  echo "$format, $name: wall ${times[*]} s, its file synced too ${with_sync[*]} s;" \
       "$(kbps "$work/ref.$format") kbit/s"
}
reference "lame -V 2" mp3 lame --quiet -V 2 "$work/in.wav" "$work/ref.mp3"
reference "ffmpeg libmp3lame -q:a 2" mp3 ffmpeg -v error -y -i "$work/in.wav" -c:a libmp3lame -q:a 2 "$work/ref.mp3"
reference "flac -5" flac flac --silent -5 -f -o "$work/ref.flac" "$work/in.wav"
reference "opusenc --bitrate $opus_kbps" opus opusenc --quiet --bitrate "$opus_kbps" "$work/in.wav" "$work/ref.opus"
both() { echo "$(ratio "${ours[$1]}" "${refs[$2]}") ($(ratio "${ours[$1]}" "${synced[$2]}") synced)"; }
echo "ratio of wall times, Velmora / reference, and in brackets / reference with its file synced"
echo "(bar: at most 1.2):"
echo "  mp3: $(both mp3 "lame -V 2") of lame, $(both mp3 "ffmpeg libmp3lame -q:a 2") of ffmpeg"
echo "  flac: $(both flac "flac -5") of flac"
echo "  opus: $(both opus "opusenc --bitrate $opus_kbps") of opusenc"

for format in mp3 flac opus; do
  cp "$work/in.wav" "$work/take.wav"
  read -r gap took shown < <("$driver" respond "$format" "$work/take.wav" "$work/flow.$format")
  echo "$format through the save flow: ${took} s, the progress box shown at ${shown} s," \
       "longest stall of the UI thread ${gap} ms"
done

echo "resampler 44100 to 48000 Hz stereo, by speexdsp quality: CPU for 10 minutes;" \
     "a tone's error at 1, 15 and 19 kHz"
for quality in 0 1 2 3 4 5 6 8 10; do
  read -r cpu e1 e15 e19 < <("$driver" resample "$quality")
  echo "  quality $quality: ${cpu} s; ${e1} dB, ${e15} dB, ${e19} dB"
done
