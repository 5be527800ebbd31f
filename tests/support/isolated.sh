#!/usr/bin/env bash
# Runs one test in folders of its own, so that it never reads or writes the user's: a home with
# its XDG folders, a runtime folder, a temporary folder and a working folder, all under one
# folder, and a D-Bus session of its own. A test that passes or reports itself skipped leaves
# nothing; one that fails keeps the folder and says where it is.
#   isolated.sh NAME [--serial] [--own-display] COMMAND [ARGS...]
#                                                        a program or script; exit code 77 is a
#                                                        skip
#   isolated.sh NAME [--serial] [--own-display] --qt PROGRAM [CASE...]
#                                                        a Qt Test program: a run that skipped
#                                                        its case
#                                                        exits 77 instead of 0; in each CASE,
#                                                        %3B stands for a semicolon and %25
#                                                        for a percent sign
# --own-display gives the test an X server of its own: keyboard focus is one per display, and a
# test that needs its window active would lose it to any test showing a window beside it.
# The folder goes under VELMORA_TEST_FILES, else TMPDIR, else /tmp. VELMORA_KEEP_TEST_FILES=1
# keeps it whatever the outcome. Where VELMORA_SKIP_LOG names a file, a skipped test adds a line
# to it with its name and why it skipped.
set -uo pipefail

name=$1
shift
serial=0
if [[ ${1:-} == --serial ]]; then
  serial=1
  shift
fi
own_display=0
if [[ ${1:-} == --own-display ]]; then
  own_display=1
  shift
fi
qt=0
if [[ ${1:-} == --qt ]]; then
  qt=1
  shift
  command=("$1")
  for case in "${@:2}"; do
    case=${case//%3B/;}
    command+=("${case//%25/%}")
  done
  set -- "${command[@]}"
fi

base=${VELMORA_TEST_FILES:-${TMPDIR:-/tmp}}
mkdir -p "$base" || exit 1
# The test's name in the folder's, in characters any file system takes, and short: a socket's
# path in it must stay within 108 bytes.
label=$(LC_ALL=C sed 's/[^A-Za-z0-9_.-]\{1,\}/_/g' <<<"$name" | cut -c 1-32)
dir=$(mktemp -d "$base/$label.XXXXXX") || exit 1
home=$dir/home
mkdir -p "$home/.config" "$home/.local/share" "$home/.local/state" "$home/.cache" "$dir/tmp" \
  "$dir/work"
mkdir -m 0700 "$dir/runtime"
echo "files of this test: $dir (kept if it fails)" >&2

export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
  XDG_STATE_HOME=$home/.local/state XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$dir/runtime \
  TMPDIR=$dir/tmp
# Settings that GLib's programs (the accessibility bus among them) change stay in memory.
export GSETTINGS_BACKEND=memory
unset DBUS_SESSION_BUS_ADDRESS

# The command runs in the working folder: a program named by a relative path is found first.
if [[ $1 == */* && $1 != /* ]]; then
  set -- "$PWD/$1" "${@:2}"
fi
cd "$dir/work" || exit 1

xvfb=
if [[ $own_display == 1 ]]; then
  # Xvfb writes its display number once it is ready, on a free number it chooses itself.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 400); do
    [[ -s $dir/display ]] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.025
  done
  [[ -s $dir/display ]] || {
    echo "the test's X server did not start" >&2
    cat "$dir/xvfb.log" >&2
    kill "$xvfb" 2>/dev/null
    exit 1
  }
  export DISPLAY=":$(head -n 1 "$dir/display")"
fi

# Test passes that run side by side share VELMORA_TEST_LOCK, the stem of their lock files: a test
# that runs on its own in its pass (RUN_SERIAL, told here by --serial) then runs beside no other
# test of any pass, though beside such tests of the other passes, which load the machine little.
# Each test holds its kind's lock shared while it runs, and enters only while no test of the
# other kind holds that one's, looking under a gate; a serial one waiting holds the turnstile
# that every test passes first, so that none of the others starts meanwhile. The kernel lets a
# lock go with the process, and the test's own processes do not inherit it.
exec {held}>/dev/null
if [[ -n ${VELMORA_TEST_LOCK:-} ]]; then
  lock=$VELMORA_TEST_LOCK
  mine=$lock.others theirs=$lock.serial
  [[ $serial == 1 ]] && mine=$lock.serial theirs=$lock.others
  exec {held}>"$mine"
  [[ $serial == 1 ]] && { exec {turnstile}>"$lock.turnstile"; flock -x "$turnstile"; }
  while :; do
    [[ $serial == 1 ]] || flock -o -x "$lock.turnstile" true
    exec {gate}>"$lock.gate"
    flock -x "$gate"
    if flock -n -x "$theirs" true; then
      flock -s "$held"
      exec {gate}>&-
      break
    fi
    exec {gate}>&-
    sleep 0.1
  done
  [[ $serial == 1 ]] && exec {turnstile}>&-
fi
if [[ $qt == 1 ]]; then
  # Qt Test's own report, and a copy in the folder to read the totals from.
  dbus-run-session -- "$@" -o "$dir/qtest.txt,txt" -o -,txt {held}>&-
  rc=$?
  # Qt Test counts a skipped case as a pass; CTest is told it was skipped.
  if [[ $rc == 0 ]] && grep -Eq '^Totals: .* [1-9][0-9]* skipped' "$dir/qtest.txt"; then
    rc=77
  fi
else
  dbus-run-session -- "$@" {held}>&-
  rc=$?
fi

if [[ -n $xvfb ]]; then
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
fi

# Why it skipped, for a list of the run's skips where VELMORA_SKIP_LOG names one.
if [[ $rc == 77 && -n ${VELMORA_SKIP_LOG:-} ]]; then
  why=$(sed -n 's/^SKIP   : //p' "$dir/qtest.txt" 2>/dev/null | head -n 1)
  echo "$name: ${why:-exit code 77}" >>"$VELMORA_SKIP_LOG"
fi

if [[ ${VELMORA_KEEP_TEST_FILES:-0} != 1 ]] && [[ $rc == 0 || $rc == 77 ]]; then
  rm -rf "$dir" || echo "could not remove all of $dir" >&2
else
  echo "kept the test's files: $dir" >&2
fi
exit "$rc"
