"""Test sources on the private sound server, the same on PulseAudio and on pipewire-pulse:

- a second input: a null sink fed a tone of its own, its monitor remapped into a source that is no
  monitor (module-remap-source), as a second microphone is;
- what the computer plays: a tone played into velmora_out, whose monitor then carries it (unless
  `played` is None: tests that do not take their turn at velmora_out leave it alone).

Each feeder is a sox | pacat pipeline in real time; close() ends them and unloads the modules.
"""

import json
import subprocess
import time


def pactl(*args):
    return subprocess.run(["pactl", *args], check=True, capture_output=True, text=True).stdout


def listed(kind):
    return json.loads(pactl("--format=json", "list", kind))


def play(sink, frequency):
    """A sine at half scale played into `sink` in real time until the process is ended."""
    command = (f"sox -q -n -r 44100 -c 2 -b 16 -e signed -t raw - synth 100000 sine {frequency} "
               f"vol 0.5 | pacat --latency-msec=50 -d {sink} --rate=44100 --channels=2 "
               "--format=s16le")
    return subprocess.Popen(["bash", "-c", command], start_new_session=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wait_for(what, check, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.05)
    raise AssertionError(f"{what} within {timeout} s")


class TestSources:
    def __init__(self, name="velmora_mic2", frequency=660, played=1000):
        self.second = name
        self.sink = name + "_sink"
        self.modules = []
        self.players = []
        self.modules.append(pactl("load-module", "module-null-sink", f"sink_name={self.sink}",
                                  f"sink_properties=device.description={self.sink}").strip())
        self.modules.append(pactl("load-module", "module-remap-source",
                                  f"master={self.sink}.monitor", f"source_name={name}",
                                  f"source_properties=device.description={name}").strip())
        wait_for(f"the source {name}",
                 lambda: any(s["name"] == name for s in listed("sources")))
        self.players.append(play(self.sink, frequency))
        if played is not None:
            self.players.append(play("velmora_out", played))

    def close(self):
        import os
        import signal
        for player in self.players:
            try:
                os.killpg(player.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            player.wait(timeout=5)
        for module in reversed(self.modules):
            subprocess.run(["pactl", "unload-module", module], capture_output=True)
