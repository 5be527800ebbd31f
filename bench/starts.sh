#!/usr/bin/env bash
# Starts of the recorder: RUNS recordings one after another in one process, RUNS in fresh
# processes, and WINDOW_RUNS of the whole program clicked on its window, each in a fresh
# process; on PipeWire, pw-record beside them. Prints how many recorded, the time from the start
# (the click) to the first audio, and how long start, pause, resume and stop took on the calling
# thread.
#   bench/starts.sh [BUILD_DIR] [RUNS] [WINDOW_RUNS]   (default build/bench, configured and built
#                                                      if missing; 100; 20)
# Runs under scripts/with-services.sh's private X and sound server, or under the one a caller
# already started (VELMORA_TEST_SERVICES set); VELMORA_SOUND_SERVER chooses it where
# with-services.sh knows more than one.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
runs=${2:-100}
window_runs=${3:-20}
if [[ ! -x $build/bench/recorder/velmora_start_bench || ! -x $build/app/velmora ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target velmora_start_bench velmora >/dev/null
fi
if [[ -z "${VELMORA_TEST_SERVICES:-}" ]]; then
  exec scripts/with-services.sh "$0" "$build" "$runs" "$window_runs"
fi
driver=$PWD/$build/bench/recorder/velmora_start_bench

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-starts.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "sound server: $(pactl info | sed -n 's/^Server Name: //p')," \
  "$(pactl info | sed -n 's/^Server Version: //p')"
# A sound server just started may hold its input back for a second or more; that is the
# server's warm-up, not a start of the recorder.
for _ in $(seq 50); do
  (( $(timeout 2 parec --raw --latency-msec=20 2>/dev/null | head -c 4096 | wc -c) > 0 )) && break
  sleep 0.1
done
sleep 1

# summary WHAT FILE: the figures over the driver's take lines in FILE.
summary() {
  python3 - "$1" "$2" <<'PY'
import statistics, sys
what, path = sys.argv[1], sys.argv[2]
takes = []
with open(path) as f:
    for line in f:
        if line.startswith("take "):
            takes.append({k: float(v) for k, v in (p.split("=") for p in line.split()[1:])})
ok = [t for t in takes if t["recorded"] == 1]
def med_max(key, rows):
    values = [t[key] for t in rows if t[key] >= 0]
    return f"median {statistics.median(values):.1f} ms, max {max(values):.1f} ms" if values else "none"
def worst(key):
    return f"{max(t[key] for t in takes):.3f} ms"
print(f"{what}: {len(ok)} of {len(takes)} recorded; start to first audio: {med_max('first_audio_ms', ok)}")
if takes:
    print(f"  calls on the calling thread, max: start {worst('start_call_ms')}, pause {worst('pause_call_ms')},"
          f" resume {worst('resume_call_ms')}, stop {worst('stop_call_ms')};"
          f" longest event-loop stall {worst('stall_ms')}")
    print(f"  stop to the file complete: {med_max('stop_to_stopped_ms', ok)}")
PY
}

"$driver" one "$runs" "$work" >"$work/one.txt" 2>"$work/one.err" || true
summary "one process, $runs starts" "$work/one.txt"
sed 's/^/  /' "$work/one.err"

: >"$work/fresh.txt"
for _ in $(seq "$runs"); do
  "$driver" fresh "$work" >>"$work/fresh.txt" 2>>"$work/fresh.err" || true
done
summary "fresh processes, $runs starts" "$work/fresh.txt"
[[ -s "$work/fresh.err" ]] && sed 's/^/  /' "$work/fresh.err"

# On PipeWire, pw-record beside it: from its start to the first audio in its file, in fresh
# processes; and the ratio of the recorder's fresh starts to it. (grep reads all that pactl
# prints: with -q, pactl could die of SIGPIPE and fail the pipeline.)
if pactl info | grep '^Server Name:.*PipeWire' >/dev/null && command -v pw-record >/dev/null; then
  python3 - "$work" "$runs" <<'PY'
import os, statistics, subprocess, sys, time
work, runs = sys.argv[1], int(sys.argv[2])
seen = []
for i in range(runs):
    out = os.path.join(work, f"pw-{i}.wav")
    t0 = time.monotonic()
    proc = subprocess.Popen(["pw-record", "--rate=44100", "--channels=2", "--format=s16", out],
                            stderr=subprocess.DEVNULL)
    first = None
    while time.monotonic() - t0 < 5:
        try:
            if os.path.getsize(out) > 44:  # past the header
                first = time.monotonic() - t0
                break
        except FileNotFoundError:
            pass
        time.sleep(0.0005)
    proc.terminate()
    proc.wait()
    os.remove(out) if os.path.exists(out) else None
    if first is not None:
        seen.append(1000 * first)
takes = []
with open(os.path.join(work, "fresh.txt")) as f:
    for line in f:
        if line.startswith("take "):
            fields = dict(p.split("=") for p in line.split()[1:])
            if fields["recorded"] == "1" and float(fields["first_audio_ms"]) >= 0:
                takes.append(float(fields["first_audio_ms"]))
line = f"pw-record, {runs} fresh processes: {len(seen)} recorded"
if seen:
    line += f"; start to its file growing: median {statistics.median(seen):.1f} ms, max {max(seen):.1f} ms"
print(line)
if seen and takes:
    print(f"  ratio: recorder's fresh starts / pw-record {statistics.median(takes) / statistics.median(seen):.2f}")
PY
fi

if (( window_runs > 0 )); then
  # The system Python, which has python3-xlib.
  py=/usr/bin/python3
  [[ -x $py ]] || py=python3
  "$py" bench/starts_window.py "$PWD/$build/app/velmora" "$window_runs"
fi
