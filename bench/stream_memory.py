"""Does the sound server remember where an application's capture stream was moved, and does the
move itself take? A capture stream named as Velmora names its own (application name Velmora, media
role production) is started, moved to a target source, read, ended, and started again; each time
the listed source and the tone heard are compared with the target's.

    stream_memory.py ROUNDS SETTLE

SETTLE: seconds between a stream's start and its move (a session manager may still be placing a
stream that has just started). Where what is heard counts, keep it under 0.4: the stream is read
only after the move, and what it captured before the move comes first.

Targets: a second input (660 Hz, module-remap-source) and the monitor of velmora_out (1000 Hz
played into it); the default input is velmora_in.monitor (440 Hz).
"""

import math
import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
import test_sources  # noqa: E402
from test_sources import listed, pactl  # noqa: E402

RATE = 44100
TONES = {"velmora_in.monitor": 440, "velmora_mic2": 660, "velmora_out.monitor": 1000}


def frequency(samples):
    crossings = sum(1 for a, b in zip(samples, samples[1:]) if a < 0 <= b)
    return crossings * RATE / len(samples)


class Capture:
    def __init__(self):
        self.process = subprocess.Popen(
            ["parec", "--client-name=Velmora", "--property=application.name=Velmora",
             "--property=media.role=production", "--format=s16le", f"--rate={RATE}",
             "--channels=1", "--latency-msec=20", "--raw"], stdout=subprocess.PIPE)
        test_sources.wait_for("the capture stream", lambda: self.index() is not None)

    def index(self):
        for output in listed("source-outputs"):
            if output["properties"].get("application.process.id") == str(self.process.pid):
                return output["index"]
        return None

    def source(self):
        index = self.index()
        names = {s["index"]: s["name"] for s in listed("sources")}
        for output in listed("source-outputs"):
            if output["index"] == index:
                return names.get(output["source"], "?")
        return "?"

    def heard(self):
        """The tone of 0.3 s read after 0.3 s more. What waited in the pipe before the move comes
        first: the stream's start is read only 0.5 s before the move or less (SETTLE), and the
        pipe holds 0.74 s."""
        self.process.stdout.read(int(RATE * 0.3) * 2)
        raw = self.process.stdout.read(int(RATE * 0.3) * 2)
        samples = struct.unpack(f"<{len(raw) // 2}h", raw)
        found = frequency(samples) if samples else 0
        return min(TONES, key=lambda name: abs(TONES[name] - found))

    def close(self):
        self.process.kill()
        self.process.wait()


def main():
    rounds = int(sys.argv[1])
    settle = float(sys.argv[2])
    server = os.environ.get("VELMORA_SOUND_SERVER", "pulseaudio")
    if server == "pulseaudio":
        # A desktop's PulseAudio loads it from default.pa; the test server loads nothing.
        pactl("load-module", "module-stream-restore", "restore_device=true")
    sources = test_sources.TestSources()
    try:
        for target in ("velmora_mic2", "velmora_out.monitor"):
            counts = {"listed there after the move": 0, "heard there after the move": 0,
                      "listed there at the next start": 0, "heard there at the next start": 0}
            for _ in range(rounds):
                capture = Capture()
                time.sleep(settle)
                subprocess.run(["pactl", "move-source-output", str(capture.index()), target],
                               capture_output=True)
                time.sleep(0.3)
                counts["listed there after the move"] += capture.source() == target
                counts["heard there after the move"] += capture.heard() == target
                capture.close()
                time.sleep(0.3)
                again = Capture()
                time.sleep(0.2)
                counts["listed there at the next start"] += again.source() == target
                counts["heard there at the next start"] += again.heard() == target
                again.close()
                # Back to the default input for the next round, so each starts alike.
                reset = Capture()
                subprocess.run(["pactl", "move-source-output", str(reset.index()),
                                "velmora_in.monitor"], capture_output=True)
                time.sleep(0.3)
                reset.close()
                time.sleep(0.3)
            for what, count in counts.items():
                print(f"{server}: moved {settle} s after the start to {target}: {what}: "
                      f"{count} of {rounds}")
    finally:
        sources.close()


main()
