"""Two pipe sources on the test server, one paced PPM parts per million fast, each with a click
at the same instants of the steady clock (the first's in the left channel, the second's in the
right) over a quiet tone, recorded through the two-input mix for SECONDS; prints the second's
offset against the first over time, its largest, and the dropouts (runs of silence in either
channel, clicks missing, frames the alignment left out or put in).

With KIND "monitor" the second side is a null sink's monitor, as a call's other side is: a
player writes its clicks (right channel) into the null sink as fast as the sink takes them, on its
clock (which need not be the steady one: PulseAudio's null sink ran 170 ppm fast of it on one
machine), and the first side is the pipe source paced PPM fast of what the player has written;
with KIND "clock" the first side is that monitor remapped into a source of its own (its channels
swapped, so its clicks are on the left), one clock with the second, whose true offset is 0.

    drift.py MIX_BENCH SECONDS PPM [KIND [all]]   (KIND: pipes, monitor or clock; all: every line
                                                   the mix bench printed, not the last three)
"""

import array
import fcntl
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

RATE, CHANNELS = 44100, 2
bench, seconds, ppm = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
kind = sys.argv[4] if len(sys.argv) > 4 else "pipes"
server = os.environ.get("VELMORA_SOUND_SERVER", "pulseaudio")
work = tempfile.mkdtemp(prefix="velmora-drift-")


def pactl(*args):
    return subprocess.run(["pactl", *args], check=True, capture_output=True, text=True).stdout.strip()


def pipe_source(name):
    fifo = os.path.join(work, name + ".fifo")
    module = pactl("load-module", "module-pipe-source", f"file={fifo}", f"source_name={name}",
                   "format=s16le", f"rate={RATE}", f"channels={CHANNELS}",
                   f"source_properties=device.description={name}")
    for _ in range(100):
        if os.path.exists(fifo):
            break
        time.sleep(0.02)
    return fifo, module


class Writer(threading.Thread):
    """Writes 10 ms blocks into a FIFO at RATE * (1 + ppm), 50 ms ahead of the steady clock: a
    quiet tone, and a full click on the frame of each whole second after the start. With `paced`
    (the player of a null sink) it writes as fast as the sink takes its sound, so that its clicks
    are on the sink's clock, whatever that runs at against the steady one; with `follow` (such a
    player), `ppm` off the frames that one has written rather than off the steady clock: a
    microphone truly that much off the output."""

    def __init__(self, fifo, channel, ppm, start, tone, fd=None, paced=False, follow=None):
        super().__init__(daemon=True)
        self.fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK) if fd is None else fd
        self.channel, self.rate, self.begin, self.tone = channel, RATE * (1 + ppm * 1e-6), start, tone
        self.paced, self.follow, self.ratio = paced, follow, 1 + ppm * 1e-6
        self.frame = 0
        if paced:
            os.set_blocking(self.fd, True)
            # A small pipe: what waits in it is a delay between the two sides.
            fcntl.fcntl(self.fd, 1031, 4096)  # F_SETPIPE_SZ
        self.dropped = 0
        # What the FIFO held unread by the source after a write, the least over each 2 s (bytes):
        # a source takes its FIFO a server period at a time.
        self.waiting, self.least, self.until = 0, None, 0.0
        self.halt = False

    def run(self):
        frame = 0
        while not self.halt:
            if self.paced:
                due = frame + 441
            elif self.follow:
                due = int(self.follow.frame * self.ratio)
            else:
                due = int((time.monotonic() + 0.05 - self.begin) * self.rate)
            if due <= frame:
                time.sleep(0.005)
                continue
            count = min(due - frame, 441)
            block = bytearray(count * CHANNELS * 2)
            for i in range(count):
                k = frame + i
                t = k / self.rate
                value = int(1600 * math.sin(2 * math.pi * self.tone * t))
                if k > 0 and round(round(t) * self.rate) == k:
                    value = 30000
                struct.pack_into("<h", block, (i * CHANNELS + self.channel) * 2, value)
            try:
                os.write(self.fd, block)
            except BlockingIOError:
                self.dropped += count
            except BrokenPipeError:
                return
            frame += count
            self.frame = frame
            if not self.paced:
                self.note_waiting()

    def note_waiting(self):
        queued = array.array("i", [0])
        fcntl.ioctl(self.fd, termios.FIONREAD, queued)
        self.least = queued[0] if self.least is None else min(self.least, queued[0])
        if time.monotonic() >= self.until:
            self.waiting, self.least, self.until = self.least, None, time.monotonic() + 2


modules, player = [], None
if kind == "pipes":
    first_fifo, module = pipe_source("velmora_drift_first")
    modules.append(module)
    second_fifo, module = pipe_source("velmora_drift_second")
    modules.append(module)
    first, second = "velmora_drift_first", "velmora_drift_second"
else:
    modules.append(pactl("load-module", "module-null-sink", "sink_name=velmora_drift_out",
                         f"rate={RATE}", f"channels={CHANNELS}"))
    second = "velmora_drift_out.monitor"
    if kind == "clock":
        modules.append(pactl("load-module", "module-remap-source", "source_name=velmora_drift_mic",
                             f"master={second}", "master_channel_map=front-right,front-left",
                             "channel_map=front-left,front-right"))
        first = "velmora_drift_mic"
    else:
        first_fifo, module = pipe_source("velmora_drift_first")
        modules.append(module)
        first = "velmora_drift_first"
    player = subprocess.Popen(["pacat", "--playback", "--raw", "-d", "velmora_drift_out",
                               "--latency-msec=30", f"--rate={RATE}", f"--channels={CHANNELS}",
                               "--format=s16le"], stdin=subprocess.PIPE)
    # The null sink renders its first player's first 2 s at once: its monitor has nothing new
    # until its clock has caught up.
    time.sleep(2.5)
out = os.path.join(work, "mix.raw")
recording = subprocess.Popen([bench, first, second, str(seconds), out], stdout=subprocess.PIPE,
                             text=True)
# The sources read their FIFOs only while recorded from, and what waits there comes first: the
# writers start once both streams run, so that no backlog stands for a device's sound.
for _ in range(100):
    if len(json.loads(pactl("--format=json", "list", "source-outputs"))) >= 2:
        break
    time.sleep(0.05)
start = time.monotonic()
if kind == "pipes":
    writers = [Writer(first_fifo, 0, 0, start, 300), Writer(second_fifo, 1, ppm, start, 500)]
elif kind == "clock":
    writers = [Writer(None, 1, 0, start, 500, player.stdin.fileno(), paced=True)]
else:
    output = Writer(None, 1, 0, start, 500, player.stdin.fileno(), paced=True)
    writers = [Writer(first_fifo, 0, ppm, start, 300, follow=output), output]
for writer in writers:
    writer.start()
stdout, _ = recording.communicate()
for writer in writers:
    writer.halt = True
if player:
    player.kill()
    player.wait()
for writer in writers:
    writer.join()
for module in reversed(modules):
    pactl("unload-module", module)
lines = stdout.splitlines()
with open(out, "rb") as f:
    raw = f.read()
os.remove(out)
samples = struct.unpack(f"<{len(raw) // 2}h", raw)
left, right = samples[0::2], samples[1::2]


def clicks(channel):
    found, f = [], 0
    while f < len(channel):
        if abs(channel[f]) > 15000:
            window = range(f, min(len(channel), f + RATE // 10))
            found.append(max(window, key=lambda g: abs(channel[g])))
            f += RATE // 10
        else:
            f += 1
    return found


def longest_silence(channel, skip):
    longest = run = 0
    for value in channel[skip:]:
        run = run + 1 if abs(value) < 40 else 0
        longest = max(longest, run)
    return longest


a, b = clicks(left), clicks(right)
pairs = []
for click in a:
    nearest = min(b, key=lambda c: abs(c - click)) if b else None
    if nearest is not None and abs(nearest - click) < RATE // 4:
        pairs.append((click / RATE, (nearest - click) / RATE * 1000))
what = {"pipes": f"two pipe sources, the second {ppm:+.0f} ppm",
        "monitor": f"a pipe source {ppm:+.0f} ppm and a null sink's monitor",
        "clock": "a null sink's monitor remapped and the monitor itself, one clock"}[kind]
print(f"{server}: {what}, {seconds:.0f} s recorded, {len(raw) // 4 / RATE:.1f} s in the file")
step = max(1, len(pairs) // 20)
for at, offset in pairs[::step]:
    print(f"{server}:   at {at:7.1f} s  offset {offset:+.2f} ms")
if pairs:
    at, worst = max(pairs, key=lambda pair: abs(pair[1]))
    print(f"{server}: largest offset {worst:+.2f} ms at {at:.0f} s over {len(pairs)} clicks; clicks "
          f"first {len(a)}, second {len(b)}")
    settled = [offset for at, offset in pairs if at >= 60]
    if settled:
        print(f"{server}: from 60 s on: largest {max(map(abs, settled)):.2f} ms")
    # What is left of the drift: the offset's slope by least squares, from 10 s on.
    late = [pair for pair in pairs if pair[0] >= 10] or pairs
    mean_at = sum(at for at, _ in late) / len(late)
    mean_offset = sum(offset for _, offset in late) / len(late)
    spread = sum((at - mean_at) ** 2 for at, _ in late)
    leftover = (sum((at - mean_at) * (offset - mean_offset) for at, offset in late) / spread * 1e3
                if spread > 0 else 0)
    print(f"{server}: offset at the start {pairs[0][1]:+.2f} ms, largest {worst:+.2f} ms, "
          f"from 10 s on {min(o for _, o in late):+.2f} to {max(o for _, o in late):+.2f} ms, "
          f"drift left over {leftover:+.1f} ppm")
print(f"{server}: longest silence: first {longest_silence(left, RATE) / RATE * 1000:.1f} ms, "
      f"second {longest_silence(right, RATE) / RATE * 1000:.1f} ms; frames the writers could not "
      f"put in: {', '.join(str(w.dropped) for w in writers)}")
# A source that reads its FIFO at a clock of its own takes what the faster writer puts in; one
# that reads it at the server's pace leaves the surplus waiting there, a delay no timing of the
# server shows.
if kind == "pipes":
    waiting = [w.waiting / (RATE * CHANNELS * 2) * 1000 for w in writers]
    print(f"{server}: waiting in the FIFOs at the end, the least over 2 s (the writers run 50 ms "
          f"ahead): first {waiting[0]:.1f} ms, second {waiting[1]:.1f} ms")
for line in lines[-3:] if len(sys.argv) < 6 else lines:
    print(f"{server}: {line}")
os.rmdir(work)
