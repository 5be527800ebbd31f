#!/usr/bin/env bash
# Runs one test in folders of its own, so that it never reads or writes the user's: a home with
# its XDG folders, a runtime folder, a temporary folder and a working folder, all under one
# folder, and a D-Bus session of its own. A test that passes or reports itself skipped leaves
# nothing; one that fails keeps the folder and says where it is.
#   isolated.sh NAME [--serial] COMMAND [ARGS...]        a program or script; exit code 77 is a
#                                                        skip
#   isolated.sh NAME [--serial] --qt PROGRAM [CASE...]   a Qt Test program: a run that skipped
#                                                        its case
#                                                        exits 77 instead of 0; in each CASE,
#                                                        %3B stands for a semicolon and %25
#                                                        for a percent sign
# The folder goes under VELMORA_TEST_FILES, else TMPDIR, else /tmp. VELMORA_KEEP_TEST_FILES=1
# keeps it whatever the outcome. Where VELMORA_SKIP_LOG names a file, a skipped test adds a line
# to it with its name and why it skipped.
set -uo pipefail

# Test passes that run side by side share VELMORA_TEST_LOCK, a lock file: a test that runs on its
# own in its pass (RUN_SERIAL, told here by --serial) then runs with no test of any pass beside
# it. Others hold the lock shared; a serial one takes it whole, and holds the turnstile beside it
# meanwhile, so that no new test starts while it waits for those under way. flock holds each lock
# itself (-o): a process the test leaves behind does not keep it.
if [[ -n ${VELMORA_TEST_LOCK:-} && -z ${VELMORA_TEST_LOCKED:-} ]]; then
  export VELMORA_TEST_LOCKED=1
  if [[ " ${*:2:2} " == *" --serial "* ]]; then
    exec flock -o -x "$VELMORA_TEST_LOCK.turnstile" flock -o -x "$VELMORA_TEST_LOCK" bash "$0" "$@"
  fi
  flock -o -x "$VELMORA_TEST_LOCK.turnstile" true
  exec flock -o -s "$VELMORA_TEST_LOCK" bash "$0" "$@"
fi
unset VELMORA_TEST_LOCKED

name=$1
shift
[[ ${1:-} == --serial ]] && shift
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
if [[ $qt == 1 ]]; then
  # Qt Test's own report, and a copy in the folder to read the totals from.
  dbus-run-session -- "$@" -o "$dir/qtest.txt,txt" -o -,txt
  rc=$?
  # Qt Test counts a skipped case as a pass; CTest is told it was skipped.
  if [[ $rc == 0 ]] && grep -Eq '^Totals: .* [1-9][0-9]* skipped' "$dir/qtest.txt"; then
    rc=77
  fi
else
  dbus-run-session -- "$@"
  rc=$?
fi

# Why it skipped, for a list of the run's skips where VELMORA_SKIP_LOG names one.
if [[ $rc == 77 && -n ${VELMORA_SKIP_LOG:-} ]]; then
  why=$(sed -n 's/^SKIP   : [^ ]* //p' "$dir/qtest.txt" 2>/dev/null | head -n 1)
  echo "$name: ${why:-exit code 77}" >>"$VELMORA_SKIP_LOG"
fi

if [[ ${VELMORA_KEEP_TEST_FILES:-0} != 1 ]] && [[ $rc == 0 || $rc == 77 ]]; then
  rm -rf "$dir" || echo "could not remove all of $dir" >&2
else
  echo "kept the test's files: $dir" >&2
fi
exit "$rc"
