#!/usr/bin/env bash
# Runs a command with a private X server and a private sound server, then stops both.
#   scripts/with-services.sh COMMAND [ARGS...]
# VELMORA_SOUND_SERVER chooses the sound server: pulseaudio (the default) or pipewire, which
# serves the same client protocol through pipewire-pulse, as on most desktops. The command sees
# the choice in VELMORA_SOUND_SERVER.
# The sound server gets two null sinks: velmora_in, fed in real time by a 440 Hz sine player,
# whose monitor is the default source (the "microphone"), and velmora_out, the default sink,
# whose monitor tests record to hear what was played.
# Set VELMORA_USE_RUNNING=1 to use the DISPLAY and PULSE_SERVER already in the environment; that
# sound server must have the same two sinks, with velmora_in.monitor and velmora_out the defaults.
# VELMORA_SERVICES_VERBOSE=1 prints how long the sound server took to be ready.
set -euo pipefail

server=${VELMORA_SOUND_SERVER:-}
if [[ "${VELMORA_USE_RUNNING:-0}" == 1 ]]; then
  if [[ -z "$server" ]]; then
    server=pulseaudio
    pactl info 2>/dev/null | grep -q '^Server Name:.*PipeWire' && server=pipewire
  fi
  export VELMORA_SOUND_SERVER=$server VELMORA_TEST_SERVICES=1
  exec "$@"
fi
server=${server:-pulseaudio}
case "$server" in
  pulseaudio | pipewire) export VELMORA_SOUND_SERVER=$server ;;
  *) echo "VELMORA_SOUND_SERVER is '$server': choose pulseaudio or pipewire" >&2; exit 2 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-services.XXXXXX")
# Recordings that tests leave go to a data folder of the run's own, not the user's.
export XDG_DATA_HOME="$work/data"
# The servers and the tools that drive them get a home of the run's own: a sound server writes its
# cookie and state into one, and none reads or writes the user's settings. The command gets the
# caller's back: a test has folders of its own (tests/support/isolated.sh), and a caller may name
# settings for the program it runs (scripts/screenshot.sh does).
caller_unset=() caller_set=()
for name in HOME XDG_CONFIG_HOME XDG_STATE_HOME XDG_CACHE_HOME; do
  if [[ -n ${!name+set} ]]; then caller_set+=("$name=${!name}"); else caller_unset+=(-u "$name"); fi
done
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_STATE_HOME="$work/home/.local/state" \
  XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" "$HOME/.local/share"
# Every service runs in a process group of its own (setsid keeps the pid when, as in a script,
# the caller's background job leads no group). Stopping sends SIGTERM to the group, or to the one
# process of it that stops and reaps the others; whatever is left after 3 s is killed.
groups=()
declare -A stopper=()
start_group() {
  setsid "$@" &
  groups+=($!)
}
any_alive() {
  local g
  for g in "${groups[@]}"; do
    ps -e -o pgid=,stat= | awk -v g="$g" '$1 == g && $2 !~ /^Z/ { found = 1 } END { exit !found }' &&
      return 0
  done
  return 1
}
cleanup() {
  local g
  trap '' INT TERM
  for g in "${groups[@]}"; do
    if [[ -n "${stopper[$g]:-}" ]]; then
      kill -TERM "${stopper[$g]}" 2>/dev/null || true
    else
      kill -TERM -- "-$g" 2>/dev/null || true
    fi
  done
  for _ in $(seq 60); do any_alive || break; sleep 0.05; done
  for g in "${groups[@]}"; do kill -KILL -- "-$g" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # The servers' logs stay where the command failed.
  if [[ ${rc:-1} == 0 ]]; then
    rm -rf "$work"
  else
    echo "the servers' logs are kept in $work" >&2
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# X server on a free display number, which it chooses itself and writes once it is ready: two
# runs starting at once never take the same one. -noreset: by default it resets whenever its last
# client goes, and a client connecting meanwhile is refused (10 of 480 connects, 8 at a time).
start_group Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/xvfb.display" \
  >"$work/xvfb.log" 2>&1
for _ in $(seq 200); do
  [[ $(wc -l <"$work/xvfb.display") -ge 1 ]] && break
  sleep 0.025
done
display=":$(head -n 1 "$work/xvfb.display")"
[[ $display != ":" ]] || { echo "the X server did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY="$display"

# The sound server: its own runtime dir, socket and sinks, nothing read from the user's config.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
export PULSE_COOKIE="$work/pulse.cookie"
unset PULSE_RUNTIME_PATH PULSE_STATE_PATH PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR
log="$work/sound.log"
started=$(date +%s%N)
if [[ "$server" == pulseaudio ]]; then
  # With its pid file and command socket in the private runtime dir, pacmd works too: it can
  # kill a stream (kill-source-output), which pactl cannot.
  export PULSE_SERVER="unix:$work/pulse.socket"
  # Where pacmd finds the server also when a test has a runtime folder of its own.
  export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
  start_group pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --disallow-exit --log-target=file:"$log" \
    --load="module-native-protocol-unix socket=$work/pulse.socket auth-anonymous=1 auth-cookie=$PULSE_COOKIE" \
    --load="module-cli-protocol-unix" --load="module-always-sink" >"$work/pulse.out" 2>&1
else
  # PipeWire, its session manager and its PulseAudio service on a D-Bus session of their own,
  # in the run's home, so neither the user's settings nor a saved default is read.
  # dbus-run-session ends its bus once its command ends, so only that command is stopped: it
  # stops the three services and reaps them.
  export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
  # PipeWire's own tools (pw-cli) find it here also where a test has a runtime folder of its own.
  export PIPEWIRE_RUNTIME_DIR="$XDG_RUNTIME_DIR"
  cat >"$work/pipewire-session.sh" <<'SESSION'
services=()
trap 'kill -TERM "${services[@]}" 2>/dev/null' TERM
echo $$ >"$1"
pipewire & services+=($!)
for _ in $(seq 200); do [[ -S "$XDG_RUNTIME_DIR/pipewire-0" ]] && break; sleep 0.025; done
wireplumber & services+=($!)
pipewire-pulse & services+=($!)
wait
wait
SESSION
  start_group dbus-run-session -- bash "$work/pipewire-session.sh" "$work/pipewire-session.pid" >"$log" 2>&1
  for _ in $(seq 200); do [[ -s "$work/pipewire-session.pid" ]] && break; sleep 0.025; done
  [[ -s "$work/pipewire-session.pid" ]] && stopper[${groups[-1]}]=$(<"$work/pipewire-session.pid")
fi
for _ in $(seq 200); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.025
done
if ! pactl info >/dev/null 2>&1; then
  echo "the $server sound server did not answer within 5 s" >&2
  cat "$log" "$work/pulse.out" >&2 2>/dev/null || true
  exit 1
fi
pactl load-module module-null-sink sink_name=velmora_in sink_properties=device.description=velmora_in \
  >/dev/null
pactl load-module module-null-sink sink_name=velmora_out \
  sink_properties=device.description=velmora_out >/dev/null
# PipeWire's session manager may keep defaults of its own until it has taken ours: ask until then.
defaults=""
for _ in $(seq 100); do
  pactl set-default-source velmora_in.monitor && pactl set-default-sink velmora_out
  defaults="$(pactl get-default-source) $(pactl get-default-sink)"
  [[ "$defaults" == "velmora_in.monitor velmora_out" ]] && break
  sleep 0.05
done
if [[ "$defaults" != "velmora_in.monitor velmora_out" ]]; then
  echo "the $server sound server keeps '$defaults' as its defaults" >&2
  exit 1
fi

# The microphone: a 440 Hz sine at half scale, played in real time into velmora_in. The shell
# catches SIGTERM, so that it stays to reap the two once they end.
start_group bash -c 'trap true TERM
  sox -q -n -r 44100 -c 2 -b 16 -e signed -t raw - synth 100000 sine 440 vol 0.5 |
  pacat --latency-msec=50 -d velmora_in --rate=44100 --channels=2 --format=s16le' \
  >"$work/feeder.log" 2>&1
# Ready once the tone is heard on the default source: a fresh PulseAudio gives its first capture
# stream no sound for about 2 s, which no test should mistake for its own fault.
heard=0
for _ in $(seq 20); do
  peak=$(timeout 2 parec --latency-msec=20 --format=s16le --rate=44100 --channels=1 2>/dev/null |
         head -c 8820 | sox -t raw -r 44100 -c 1 -b 16 -e signed - -n stat 2>&1 |
         awk '/^Maximum amplitude/ { print $3 }') || true
  if awk -v p="${peak:-0}" 'BEGIN { exit !(p > 0.3) }'; then heard=1; break; fi
  sleep 0.05
done
if [[ $heard != 1 ]]; then
  echo "the $server sound server's input stays silent" >&2
  cat "$work/feeder.log" "$log" >&2 2>/dev/null || true
  exit 1
fi
if [[ "${VELMORA_SERVICES_VERBOSE:-0}" == 1 ]]; then
  echo "$server ready after $(( ($(date +%s%N) - started) / 1000000 )) ms" >&2
fi

export VELMORA_TEST_SERVICES=1
set +e
env "${caller_unset[@]}" "${caller_set[@]}" "$@"
rc=$?
set -e
exit $rc
