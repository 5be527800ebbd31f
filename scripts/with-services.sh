#!/usr/bin/env bash
# Runs a command with a private X server and a private PulseAudio server, then stops both.
#   scripts/with-services.sh COMMAND [ARGS...]
# The sound server gets two null sinks: velmora_in, fed in real time by a 440 Hz sine player,
# whose monitor is the default source (the "microphone"), and velmora_out, the default sink,
# whose monitor tests record to hear what was played.
# Set VELMORA_USE_RUNNING=1 to use the DISPLAY and PULSE_SERVER already in the environment; that
# sound server must have the same two sinks, with velmora_in.monitor and velmora_out the defaults.
set -euo pipefail

if [[ "${VELMORA_USE_RUNNING:-0}" == 1 ]]; then
  export VELMORA_TEST_SERVICES=1
  exec "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-services.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# X server on the first free display number.
display=""
for n in $(seq 90 199); do
  if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then display=":$n"; break; fi
done
[[ -n "$display" ]] || { echo "no free X display" >&2; exit 1; }
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [[ -e /tmp/.X11-unix/X${display#:} ]] && break
  sleep 0.05
done
export DISPLAY="$display"

# Private PulseAudio: its own runtime dir, socket and sinks, nothing read from the user's config.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
export PULSE_SERVER="unix:$work/pulse.socket"
export PULSE_COOKIE="$work/pulse.cookie"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --log-target=file:"$work/pulse.log" \
  --load="module-native-protocol-unix socket=$work/pulse.socket auth-anonymous=1" \
  --load="module-null-sink sink_name=velmora_in sink_properties=device.description=velmora_in" \
  --load="module-null-sink sink_name=velmora_out sink_properties=device.description=velmora_out" \
  --load="module-always-sink" >"$work/pulse.out" 2>&1 &
pids+=($!)
for _ in $(seq 200); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.05
done
pactl info >/dev/null || { echo "PulseAudio did not start" >&2; cat "$work/pulse.log" >&2 || true; exit 1; }
pactl set-default-source velmora_in.monitor
pactl set-default-sink velmora_out

# The microphone: a 440 Hz sine at half scale, played in real time into velmora_in.
( sox -q -n -r 44100 -c 2 -b 16 -e signed -t raw - synth 100000 sine 440 vol 0.5 2>/dev/null |
  pacat --latency-msec=50 -d velmora_in --rate=44100 --channels=2 --format=s16le 2>/dev/null ) &
pids+=($!)
sleep 0.3

export VELMORA_TEST_SERVICES=1
set +e
"$@"
rc=$?
set -e
exit $rc
