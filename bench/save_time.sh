#!/usr/bin/env bash
# Time to save a 1 GiB recording as the window does: by rename within the temporary directory's
# file system, and by copy to /dev/shm (a tmpfs, so another file system), beside cp of the same
# file to the same place and mv, which also removes its source as the save does. Then the
# window's responsiveness while the save flow copies it: the longest gap between two ticks of a
# 10 ms timer on the event loop, with the real progress box.
# Five rounds, medians; the source is in the page cache and on disk before every timed step (a
# recording written over hours has long been written out).
#   bench/save_time.sh [BUILD_DIR]   (default build/bench, configured and built if missing)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
if [[ ! -x $build/bench/recorder/velmora_save_bench ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" --target velmora_save_bench >/dev/null
driver=$PWD/$build/bench/recorder/velmora_save_bench
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

disk=$(mktemp -d "${TMPDIR:-/tmp}/velmora-save.XXXXXX")
shm=$(mktemp -d /dev/shm/velmora-save.XXXXXX)
trap 'rm -rf "$disk" "$shm"' EXIT
if [[ $(stat -c %d "$disk") == $(stat -c %d "$shm") ]]; then
  echo "the temporary directory is on /dev/shm's file system; set TMPDIR elsewhere" >&2
  exit 1
fi

"$driver" make "$disk/recording.wav" 1024
sync
echo "recording: $(stat -c %s "$disk/recording.wav") bytes in $(df --output=fstype "$disk" | tail -1)"

read -r _ rename < <("$driver" save "$disk/recording.wav" "$disk/saved.wav")
echo "rename within $(df --output=fstype "$disk" | tail -1): ${rename} s"

# seconds COMMAND...: runs it and prints how long it took.
seconds() {
  local start; start=$(date +%s.%N)
  "$@"
  awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }'
}
# A fresh source for one timed step, on disk and read into the page cache.
take() { cp "$disk/saved.wav" "$disk/take.wav"; sync; cat "$disk/take.wav" >/dev/null; }

copies=() saves=() cps=() mvs=()
for round in 1 2 3 4 5; do
  cat "$disk/saved.wav" >/dev/null
  cps+=("$(seconds cp "$disk/saved.wav" "$shm/cp.wav")")
  rm -f "$shm/cp.wav"
  take
  mvs+=("$(seconds mv "$disk/take.wav" "$shm/mv.wav")")
  rm -f "$shm/mv.wav"
  take
  read -r copy save < <("$driver" save "$disk/take.wav" "$shm/saved.wav")
  copies+=("$copy") saves+=("$save")
  rm -f "$shm/saved.wav"
  echo "round $round: copy ${copies[-1]} s, whole save (source removed) ${saves[-1]} s," \
       "cp ${cps[-1]} s, mv ${mvs[-1]} s"
done
median() { printf '%s\n' "$@" | sort -n | sed -n 3p; }
copy=$(median "${copies[@]}") save=$(median "${saves[@]}")
cpt=$(median "${cps[@]}") mvt=$(median "${mvs[@]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
echo "median: copy ${copy} s, whole save ${save} s, cp ${cpt} s, mv ${mvt} s;" \
     "copy/cp $(ratio "$copy" "$cpt"), save/cp $(ratio "$save" "$cpt"), save/mv $(ratio "$save" "$mvt")"

# respond [ui-close]: one save through the flow; prints the longest gap in ms.
gaps=()
for round in 1 2 3 4 5; do
  take
  read -r gap took ticks < <("$driver" respond "$disk/take.wav" "$shm/saved.wav")
  rm -f "$shm/saved.wav"
  gaps+=("$gap")
  echo "round $round: save flow ${took} s, ${ticks} ticks, longest gap between ticks ${gap} ms"
done
worst=$(printf '%s\n' "${gaps[@]}" | sort -n | tail -1)
echo "event loop during the copy: longest gap median $(median "${gaps[@]}") ms, worst ${worst} ms" \
     "(target under 50 ms)"
take
read -r gap took ticks < <("$driver" respond "$disk/take.wav" "$shm/saved.wav" ui-close)
rm -f "$shm/saved.wav"
echo "for comparison, the recording's descriptor closed on the UI thread after the save:" \
     "longest gap ${gap} ms"
