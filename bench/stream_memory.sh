#!/usr/bin/env bash
# Whether each sound server remembers the source an application's capture stream was moved to
# (PulseAudio 16 with module-stream-restore, PipeWire with its session manager), and whether the
# move itself takes, to a second input and to an output's monitor.
#   bench/stream_memory.sh [ROUNDS]   (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-10}
# The servers keep what they remember under the home they run with: a scratch one.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-stream-memory.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
for server in pulseaudio pipewire; do
  for settle in 0.2 0.4; do
    mkdir -p "$scratch/$server-$settle/.config"
    HOME="$scratch/$server-$settle" XDG_CONFIG_HOME="$scratch/$server-$settle/.config" \
      VELMORA_SOUND_SERVER=$server scripts/with-services.sh \
      python3 bench/stream_memory.py "$rounds" "$settle"
  done
done
