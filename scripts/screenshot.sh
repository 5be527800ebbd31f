#!/usr/bin/env bash
# Renders the main window into docs/screenshot.png during a person's session (record, save,
# play) with the built program, under a private X server and sound server.
#   scripts/screenshot.sh [BINARY]
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/test/app/velmora}")
mkdir -p docs
scripts/with-services.sh dbus-run-session -- /usr/bin/python3 tests/user_run.py "$binary" docs/screenshot.png
echo "wrote docs/screenshot.png"
