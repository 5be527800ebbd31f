"""Measuring the tone in recorded sound: RMS level, dominant frequency, gaps."""

import math
import os
import re
import struct
import subprocess
import time


def wait_for_input():
    """Right after the sound server starts, its input may take a second or two to flow."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        with subprocess.Popen(["parec", "--raw", "--latency-msec=20"], stdout=subprocess.PIPE) as rec:
            try:
                got = rec.stdout.read(4096)
            finally:
                rec.kill()
        if got:
            return
    raise AssertionError("the sound server's input delivers nothing")


def input_rms(channels):
    """The RMS level a recording of the test input should have: a stereo sine at half scale, which
    PulseAudio averages down to mono and PipeWire adds up at -3 dB."""
    if channels == 1 and os.environ.get("VELMORA_SOUND_SERVER") == "pipewire":
        return 0.5
    return 0.5 / math.sqrt(2)


def sox_tone(path):
    """(rough frequency in Hz, RMS amplitude) of the first channel of a sound file, read by sox."""
    stat = subprocess.run(["sox", path, "-n", "remix", "1", "stat"], capture_output=True, text=True).stderr
    frequency = float(re.search(r"Rough\s+frequency:\s+(\d+)", stat).group(1))
    rms = float(re.search(r"RMS\s+amplitude:\s+([\d.]+)", stat).group(1))
    return frequency, rms


def read_wav(path):
    """(rate, channels, samples of the first channel as floats in [-1, 1]) of a PCM WAV file,
    with a plain or an extensible format chunk (Python's wave module reads only the first)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path} is not a WAV file")
    fmt = raw = None
    at = 12
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif tag == b"data":
            raw = body
        at += 8 + size + (size & 1)
    if fmt is None or raw is None:
        raise ValueError(f"{path} has no format or no data")
    tag, channels, rate, _, _, bits = fmt
    if tag not in (1, 0xFFFE):
        raise ValueError(f"format tag {tag:#x}")
    return rate, channels, decode(raw, bits // 8, channels)


def decode(raw, width, channels):
    if width == 1:
        values = [(b - 128) / 128.0 for b in raw]
    elif width == 2:
        values = [v / 32768.0 for v in struct.unpack("<%dh" % (len(raw) // 2), raw)]
    else:
        raise ValueError(f"{width}-byte samples")
    return values[::channels]


def rms(samples):
    return math.sqrt(sum(s * s for s in samples) / len(samples)) if samples else 0.0


def frequency(samples, rate):
    """Dominant frequency from rising zero crossings (fine for one clean tone)."""
    crossings = [i for i in range(1, len(samples)) if samples[i - 1] < 0 <= samples[i]]
    if len(crossings) < 2:
        return 0.0
    return (len(crossings) - 1) * rate / (crossings[-1] - crossings[0])


def steady_tone(samples, rate, block=0.1):
    """(frequency in Hz, RMS amplitude) of a tone, as the median period between rising zero
    crossings and the median RMS of blocks of `block` seconds. Breaks in the input (a cycle the
    server missed, silence where it lost audio) change the periods and blocks they fall in, not
    the medians, where they move sox's rough frequency by 10 Hz or more."""
    def median(values):
        return sorted(values)[len(values) // 2] if values else 0.0

    # Each crossing between its two samples, as a fraction of a sample.
    crossings = [i - 1 + samples[i - 1] / (samples[i - 1] - samples[i])
                 for i in range(1, len(samples)) if samples[i - 1] < 0 <= samples[i]]
    period = median([b - a for a, b in zip(crossings, crossings[1:])])
    size = int(rate * block)
    blocks = [samples[i:i + size] for i in range(0, len(samples) - size + 1, size)]
    return (rate / period if period else 0.0), median([rms(b) for b in blocks])


class Witness:
    """A second recording of the default input, made with parec beside the program, to tell a
    break in the input itself (every client records it) from one the program made."""

    RATE = 22050

    def __init__(self, path):
        self.path = path
        self._out = open(path, "wb")
        self._proc = subprocess.Popen(["parec", "--raw", "--format=s16le", f"--rate={self.RATE}",
                                       "--channels=1", "--latency-msec=20"], stdout=self._out)

    def stop(self):
        """Ends the recording; returns breaks() of what it heard, past the first 0.1 s."""
        self._proc.terminate()
        self._proc.wait(timeout=5)
        self._out.close()
        with open(self.path, "rb") as f:
            raw = f.read()
        samples = decode(raw[:len(raw) - len(raw) % 2], 2, 1)[self.RATE // 10:]
        return breaks(samples, self.RATE) if samples else "nothing"


def trim_silence(samples, threshold=0.05):
    loud = [i for i, s in enumerate(samples) if abs(s) > threshold]
    return samples[loud[0]:loud[-1] + 1] if loud else []


def breaks(samples, rate):
    """Where a sine of the test input's level breaks, as a lost or doubled block or bytes that are
    no sound leave it: the largest step from one sample to the next and the longest run near
    zero, with the times they end at. sox's rough frequency rises with such steps."""
    step, step_at, quiet, longest, quiet_end = 0.0, 0.0, 0, 0, 0.0
    for i in range(1, len(samples)):
        change = abs(samples[i] - samples[i - 1])
        if change > step:
            step, step_at = change, i / rate
        quiet = quiet + 1 if abs(samples[i]) < 0.05 else 0
        if quiet > longest:
            longest, quiet_end = quiet, (i + 1) / rate
    return (f"largest step {step:.3f} at {step_at:.4f} s, longest quiet {longest / rate * 1000:.1f} ms "
            f"ending at {quiet_end:.4f} s")
