#!/usr/bin/env bash
# Renders the main window under a private X server into docs/screenshot.png.
#   scripts/screenshot.sh [BINARY]
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/test/app/velmora}
out=docs/screenshot.png
mkdir -p docs
scripts/with-services.sh bash -c '
  "$0" & app=$!
  for _ in $(seq 100); do id=$(xdotool search --name "^Velmorav1.0$" 2>/dev/null | head -1) && [[ -n "$id" ]] && break; sleep 0.1; done
  sleep 1.2   # past the first monitor tick
  import -window "$id" "$1"
  kill $app' "$binary" "$out"
echo "wrote $out"
