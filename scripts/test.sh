#!/usr/bin/env bash
# Installs what is missing, builds Velmora twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the whole test suite in each build under a private X
# server and a private PulseAudio server, which it stops afterwards; then the tests labelled
# sound once more in the plain build, on a private PipeWire served through pipewire-pulse; then a
# minute of fuzzing, and the Debian package: checked, and a person's session with the program
# from it. It says when each step starts and ends, and every 30 s how far a build or a test pass
# has got; at the end it prints how long each step took and the whole time, packages included.
#
# Nothing is installed system-wide but the packages the build and the tests need: the Debian
# package of Velmora is installed with apt-get only where CI is set (as on the CI machine) or
# VELMORA_INSTALL_PACKAGE=1 asks for it; otherwise it is unpacked into the build tree and run
# from there. The whole command runs with a home folder prepared in build/home-check, which it
# checks at the end: a test that wrote into a user's home fails the command.
#
# Where the machine has 8 cores or more, the three test passes, the fuzzing and the package run
# side by side, each with servers of its own, and the builds and the fuzzing run at a lower
# priority than the tests. Each step's output goes to build/logs/STEP.log; what it printed
# besides the passes comes at the end of its step.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
bash scripts/deps.sh test
packages_done=$(date +%s)
echo "packages: ready after $(( packages_done - started )) s"

cores=$(nproc)
side_by_side=0
[[ $cores -ge 8 ]] && side_by_side=1
logs=build/logs
rm -rf "$logs" && mkdir -p "$logs"

# The home every step runs with, prepared like a user's and checked at the end.
/usr/bin/python3 -B tests/home_check.py prepare build/home-check
export HOME=$PWD/build/home-check/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share \
  XDG_STATE_HOME=$HOME/.local/state XDG_CACHE_HOME=$HOME/.cache
unset XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Qt and the system libraries keep a few allocations for the whole process by design.
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0

# While a step runs, how far it is every 30 s, when that changed: the tests ctest has done (its
# "N/T Test #..." lines), or the build's commands done (ninja's "[N/M]" lines).
progress() {
  local name=$1 log=$2 what=$3 pattern=$4 last="" now sleeper=""
  trap '[[ -n $sleeper ]] && kill "$sleeper" 2>/dev/null; exit 0' TERM
  while kill -0 $$ 2>/dev/null; do
    sleep 30 & sleeper=$!
    wait "$sleeper" || true
    now=$(count_done "$log" "$pattern")
    [[ -n $now && $now != "$last" ]] || continue
    echo "$name: $now $what done"
    last=$now
  done
}
# The last "N/T" of the lines of `log` that match `pattern`.
count_done() {
  grep -Eo "$2" "$1" 2>/dev/null | tail -n 1 | grep -Eo '[0-9]+/[0-9]+' || true
}
# What a step that ended has done, to end its line with.
done_count() {
  local count=""
  case $1 in
    build-*) count=$(count_done "$logs/$1.log" '^\[[0-9]+/[0-9]+\]') && [[ -n $count ]] &&
      echo ", $count build commands done" ;;
    *tests-*) count=$(count_done "$logs/$1.log" '^ *[0-9]+/[0-9]+ Test ') && [[ -n $count ]] &&
      echo ", $count tests done" ;;
  esac
  return 0
}

# Each step says when it starts and ends, and records when it started and ended, and how it
# ended, in build/logs.
step() {
  local name=$1; shift
  local begun=$(date +%s) rc=0 watcher=""
  echo "$name: started at $(date +%H:%M:%S), output in $logs/$name.log"
  case $name in
    build-*) progress "$name" "$logs/$name.log" "build commands" '^\[[0-9]+/[0-9]+\]' &
      watcher=$! ;;
    *tests-*) progress "$name" "$logs/$name.log" tests '^ *[0-9]+/[0-9]+ Test ' & watcher=$! ;;
  esac
  VELMORA_SKIP_LOG=$PWD/$logs/$name.skips "$@" >"$logs/$name.log" 2>&1 || rc=$?
  local ended=$(date +%s)
  echo "$begun $ended $rc" >"$logs/$name.times"
  if [[ -n $watcher ]]; then
    kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
  fi
  echo "$name: ended at $(date +%H:%M:%S) after $(( ended - begun )) s, exit code $rc$(
    done_count "$name")"
  return $rc
}

configure_and_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null && nice -n 10 cmake --build "$dir" -j "$cores"
}

# Warnings are errors here, and the benchmark drivers are built too, so they keep compiling.
strict=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DVELMORA_BUILD_BENCH=ON)
build_plain() {
  configure_and_build build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo "${strict[@]}"
}
build_sanitize() {
  configure_and_build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON "${strict[@]}"
}
# Each pass has its own X server and sound server; a test that runs alone in its pass (RUN_SERIAL)
# runs beside the other passes' tests. VELMORA_SERIAL_ACROSS_PASSES=1 gives the passes one lock,
# with which such a test runs beside no other test of any pass but such ones
# (tests/support/isolated.sh): on a fresh root that took 9 to 10 minutes instead of 6, and failed
# as often.
lock=""
[[ ${VELMORA_SERIAL_ACROSS_PASSES:-0} == 1 ]] && lock=$PWD/$logs/tests.lock
tests_pulseaudio() {
  VELMORA_TEST_LOCK=$lock VELMORA_SOUND_SERVER=pulseaudio scripts/with-services.sh \
    ctest --test-dir "$1" --output-on-failure -j 4
}
# Most desktops serve the same client protocol from PipeWire, which buffers and mixes otherwise.
sound_tests_pipewire() {
  VELMORA_TEST_LOCK=$lock VELMORA_SOUND_SERVER=pipewire scripts/with-services.sh \
    ctest --test-dir build/test -L sound --output-on-failure -j 4
}
sanitize_and_test() {
  step build-sanitize build_sanitize && step tests-sanitize tests_pulseaudio build/sanitize
}
# libFuzzer over the version file's decoding, splitting and decision: a clang build tree of its
# own with only the fuzz target, run for about a minute. New inputs go to build/fuzz/corpus.
fuzz() {
  configure_and_build build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DVELMORA_FUZZ=ON || return 1
  mkdir -p build/fuzz/corpus
  nice -n 10 build/fuzz/tests/fuzz/version_file_fuzz build/fuzz/corpus tests/fuzz/seeds \
    -max_total_time=60 -timeout=10 -artifact_prefix=build/fuzz/ -print_final_stats=1 \
    >build/fuzz/fuzz.log 2>&1 || { tail -n 40 build/fuzz/fuzz.log; return 1; }
  grep -E '^(Done|stat::number_of_executed_units)' build/fuzz/fuzz.log || true
}
# The Debian package, checked, and a person's session with the program from it.
package() { bash scripts/package-test.sh build/test; }

status=0
step build-test build_plain || status=1
if [[ $status == 0 ]]; then
  if [[ $side_by_side == 1 ]]; then
    pids=()
    step tests-test tests_pulseaudio build/test & pids+=($!)
    step sound-tests-pipewire sound_tests_pipewire & pids+=($!)
    sanitize_and_test & pids+=($!)
    step fuzz fuzz & pids+=($!)
    step package package & pids+=($!)
    for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  else
    step tests-test tests_pulseaudio build/test || status=1
    sanitize_and_test || status=1
    step sound-tests-pipewire sound_tests_pipewire || status=1
    step fuzz fuzz || status=1
    step package package || status=1
  fi
fi

# What each step said: ctest's lines of cases that passed are left out, its failures, skips and
# totals stay.
passed=0 failed=0 skipped=0
for name in build-test build-sanitize tests-test tests-sanitize sound-tests-pipewire fuzz package; do
  [[ -e $logs/$name.log ]] || continue
  read -r begun ended rc <"$logs/$name.times" 2>/dev/null || { begun=0 ended=0 rc=1; }
  echo "== $name: exit code $rc, $(( ended - begun )) s (from $(( begun - started )) s on)"
  case $name in
    build-*) [[ $rc == 0 ]] && tail -n 1 "$logs/$name.log" || tail -n 60 "$logs/$name.log" ;;
    *) grep -Ev '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed +[0-9.]+ sec$' \
         "$logs/$name.log" ;;
  esac
  [[ -s $logs/$name.skips ]] && { echo "skipped, and why:"; sort "$logs/$name.skips"; }
  # ctest's totals: "N% tests passed, F tests failed out of T", skips listed as "(Skipped)".
  if summary=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$logs/$name.log" | tail -n 1); then
    read -r f _ _ _ _ t <<<"$summary"
    s=$(grep -Ec '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$logs/$name.log" || true)
    failed=$(( failed + f )) skipped=$(( skipped + s )) passed=$(( passed + t - f - s ))
  fi
done

echo "== the home folder"
/usr/bin/python3 -B tests/home_check.py check build/home-check || status=1

ended=$(date +%s)
echo "== times"
echo "packages: $(( packages_done - started )) s"
for name in build-test build-sanitize tests-test tests-sanitize sound-tests-pipewire fuzz package; do
  [[ -e $logs/$name.times ]] || continue
  read -r begun done_at _ <"$logs/$name.times"
  printf '%s: %d s, from %d s to %d s\n' "$name" $(( done_at - begun )) $(( begun - started )) \
    $(( done_at - started ))
done
total=$(( ended - started ))
echo "test command took $total s ($(( total / 60 )) min $(( total % 60 )) s), packages included," \
  "on $cores cores$([[ $side_by_side == 1 ]] && echo ', steps side by side')"
echo "suite: $passed passed, $failed failed, $skipped skipped"
exit $status
