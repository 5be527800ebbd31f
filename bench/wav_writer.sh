#!/usr/bin/env bash
# The cost of the WAV writer: CPU seconds and bytes written per hour of 44100 Hz stereo 16-bit
# recording (fed as fast as it is taken, in 100 ms pieces with a checkpoint, header and
# fdatasync, every 2 s of audio as the recorder does), beside libsndfile's WAV writer doing the
# same; and the time of the append that takes a recording past 4 GiB, where it becomes RF64.
#   bench/wav_writer.sh [BUILD_DIR] [SECONDS]   (default build/bench, configured and built if
#                                                missing; 3600 s of audio)
# The files go in a folder of the build directory (on disk; the temporary folder may be in
# memory) and are removed at once. The crossing needs 10 GiB free there, else it is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
if [[ ! -x $build/bench/wavwriter/velmora_wav_writer_bench ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target velmora_wav_writer_bench >/dev/null
fi
driver=$PWD/$build/bench/wavwriter/velmora_wav_writer_bench
work=$(mktemp -d "$PWD/$build/wav-writer.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "in $(df --output=fstype "$work" | tail -1), $(df -h --output=avail "$work" | tail -1 | tr -d ' ') free"
"$driver" hour "$work" "${2:-3600}"
"$driver" crossing "$work"
