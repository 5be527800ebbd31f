#!/usr/bin/env bash
# CPU of the window's main thread at idle and while recording, where the only difference is what
# the monitor tick redraws twice a second.
#   bench/monitor_cpu.sh [BUILD_DIR] [SECONDS]   (default build/bench and 30 s each; configured
#                                                and brought up to date)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
[[ -f $build/CMakeCache.txt ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target velmora >/dev/null
# The system Python, which has python3-xlib.
scripts/with-services.sh /usr/bin/python3 -E bench/monitor_cpu.py "$PWD/$build/app/velmora" "${2:-30}"
