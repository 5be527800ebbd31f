#!/usr/bin/env bash
# Installs what is missing, builds Velmora twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the whole test suite in each build under a private X
# server and a private PulseAudio server, which it stops afterwards; then the tests labelled
# sound once more in the plain build, on a private PipeWire served through pipewire-pulse.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test

jobs=$(nproc)
started=$(date +%s)

configure_and_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# Warnings are errors here, and the benchmark drivers are built too, so they keep compiling.
strict=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DVELMORA_BUILD_BENCH=ON)
configure_and_build build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo "${strict[@]}"
configure_and_build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON "${strict[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Qt and the system libraries keep a few allocations for the whole process by design.
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0

status=0
for dir in build/test build/sanitize; do
  echo "== tests in $dir"
  VELMORA_SOUND_SERVER=pulseaudio scripts/with-services.sh \
    ctest --test-dir "$dir" --output-on-failure -j 4 || status=1
done
# Most desktops serve the same client protocol from PipeWire, which buffers and mixes otherwise.
echo "== sound tests in build/test on PipeWire"
VELMORA_SOUND_SERVER=pipewire scripts/with-services.sh \
  ctest --test-dir build/test -L sound --output-on-failure -j 4 || status=1

# libFuzzer over the version file's decoding, splitting and decision: a clang build tree of its
# own with only the fuzz target, run for about a minute. New inputs go to build/fuzz/corpus.
echo "== fuzzing the version file in build/fuzz"
configure_and_build build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DVELMORA_FUZZ=ON
mkdir -p build/fuzz/corpus
if build/fuzz/tests/fuzz/version_file_fuzz build/fuzz/corpus tests/fuzz/seeds -max_total_time=60 \
     -timeout=10 -artifact_prefix=build/fuzz/ -print_final_stats=1 >build/fuzz/fuzz.log 2>&1; then
  grep -E '^(Done|stat::number_of_executed_units)' build/fuzz/fuzz.log || true
else
  tail -n 40 build/fuzz/fuzz.log
  status=1
fi

# The Debian package, installed, and a person's session with the installed program.
echo "== package and a user's session with it"
bash scripts/package-test.sh build/test || status=1

echo "test command took $(( $(date +%s) - started )) s"
exit $status
