#!/usr/bin/env bash
# Start-up time to the mapped window and resident memory at idle, the program beside a bare Qt
# window with the same widgets (bench/bare), each started RUNS times in fresh processes.
#   bench/startup.sh [BUILD_DIR] [RUNS]   (default build/bench and 20; configured if missing,
#                                          and the two programs brought up to date)
# Runs under scripts/with-services.sh: a private X server and sound server, as on a desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
runs=${2:-20}
[[ -f $build/CMakeCache.txt ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target velmora velmora_bare_window >/dev/null
export QT_QPA_PLATFORM=xcb
# The system Python, which has python3-xlib.
scripts/with-services.sh /usr/bin/python3 bench/startup.py "$PWD/$build/app/velmora" \
  "$PWD/$build/bench/bare/velmora_bare_window" "$runs"
