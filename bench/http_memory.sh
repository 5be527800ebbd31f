#!/usr/bin/env bash
# Resident memory that one GET of the version file leaves in the process that asked for it, for
# the three ways the update check could fetch: Qt's network access linked in, libcurl loaded for
# the request and unloaded after it, and the velmora-fetch helper process (what the program does).
# Each is run RUNS times against a local HTTP server; medians are printed, with the libraries of
# HTTP and TLS still mapped at the end.
#   bench/http_memory.sh [BUILD_DIR] [RUNS]   (default build/bench and 5; configured if missing)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
runs=${2:-5}
[[ -f $build/CMakeCache.txt ]] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target velmora_http_bench_qt velmora_http_bench_curl \
  velmora_http_bench_helper velmora-fetch >/dev/null

/usr/bin/python3 -E bench/http_memory.py "$build/bench/http" "$runs"
