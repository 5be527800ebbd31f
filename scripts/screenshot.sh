#!/usr/bin/env bash
# Renders the main window into docs/screenshot.png during a person's session (record, save,
# play) with the built program, under a private X server and sound server.
#   scripts/screenshot.sh [BINARY]
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/test/app/velmora}")
mkdir -p docs
bash scripts/deps.sh screenshot
scripts/with-services.sh bash tests/support/isolated.sh screenshot /usr/bin/python3 -E -B \
  "$PWD/tests/user_run.py" "$binary" "$PWD/docs/screenshot.png"
echo "wrote docs/screenshot.png"
