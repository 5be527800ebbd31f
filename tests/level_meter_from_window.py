"""The input level meter of the built program, against the private sound server, read through the
accessibility bus as a screen reader does and off the screen as a user sees it. Each run gets an
input of its own: a null sink fed by sox, whose monitor the program records (PULSE_SOURCE).

    level_meter_from_window.py PROGRAM idle   the meter is empty and no capture stream exists
                                              before a recording, after it, and once the server
                                              killed the stream; while recording it names its
                                              input
    level_meter_from_window.py PROGRAM rows   a table of inputs, each read while recording: a
                                              tone's level, silence, clipping, a left-only input,
                                              and the input's name when the stream is moved

Exits with 77 (skipped) when the part cannot run.
"""

import atexit
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
import a11y  # noqa: E402
import pyatspi  # noqa: E402
import xwin  # noqa: E402

SKIPPED = 77  # CTest reports it as a skip (SKIP_RETURN_CODE), not as a pass

program, part = sys.argv[1], sys.argv[2]

xwin.private_display()
a11y.start_bus()
atexit.register(a11y.stop_bus)

IDLE_TEXT = "输入电平：录音时显示"
MOVED = "velmora_meter_moved"
NO_SIGNAL = "无信号"
CHANNELS = (10, 66, 80, 20)  # 组合框_线路数: left, top, width, height in the client area


def pactl(*args):
    return subprocess.run(["pactl", *args], check=True, capture_output=True, text=True).stdout


def listed(kind):
    return json.loads(pactl("--format=json", "list", kind))


def capture_streams(pid):
    """Indices of the recording streams of process `pid`."""
    return [o["index"] for o in listed("source-outputs")
            if o["properties"].get("application.process.id") == str(pid)]


def kill(stream):
    """Ends a recording stream from the server's side, as when its device goes: PipeWire destroys
    its node; PulseAudio's pacmd kills it (pactl cannot)."""
    output = next(o for o in listed("source-outputs") if o["index"] == stream)
    node = output["properties"].get("object.id")
    command = ["pw-cli", "destroy", node] if node else ["pacmd", "kill-source-output", str(stream)]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def move(stream, source):
    """Moves a capture stream to `source` and returns once the server lists it there. PipeWire may
    answer a move with success and leave a stream that has just started where it is, while its
    session manager still places it: then the move is asked again."""
    target = next(s["index"] for s in listed("sources") if s["name"] == source)
    for _ in range(20):
        pactl("move-source-output", str(stream), source)
        for _ in range(5):
            if any(o["index"] == stream and o["source"] == target
                   for o in listed("source-outputs")):
                return
            time.sleep(0.02)
    raise AssertionError(f"the server did not move the stream to {source}")


def description(source):
    return next(s["description"] for s in listed("sources") if s["name"] == source)


class Input:
    """A null sink of `channels` channels fed by sox with a synth effect; its monitor is the input."""

    def __init__(self, name, channels):
        self.sink, self.channels, self.feeder = name, channels, None
        self.module = pactl("load-module", "module-null-sink", f"sink_name={name}",
                            f"channels={channels}", f"sink_properties=device.description={name}").strip()
        pactl("set-sink-volume", name, "100%")
        self.source = name + ".monitor"

    def play(self, synth):
        # No dither (-D): its ±1 steps come out of PipeWire's resampler as ±2, no longer silence.
        self.stop()
        self.feeder = subprocess.Popen(
            f"sox -q -D -n -r 44100 -c {self.channels} -b 16 -e signed -t raw - synth 3600 {synth} | "
            f"pacat --latency-msec=50 -d {self.sink} --rate=44100 --channels={self.channels} "
            "--format=s16le", shell=True, start_new_session=True,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        if self.feeder is not None:
            os.killpg(self.feeder.pid, 15)
            self.feeder.wait()
            self.feeder = None

    def close(self):
        self.stop()
        pactl("unload-module", self.module)


class Window:
    """The program, started on `source`, its window and its meter on the accessibility bus."""

    def __init__(self, source):
        self.tmp = tempfile.mkdtemp(prefix="velmora-meter-")
        env = dict(os.environ, TMPDIR=self.tmp, HOME=self.tmp, QT_QPA_PLATFORM="xcb",
                   PULSE_SOURCE=source)
        env.pop("XDG_DATA_HOME", None)
        self.proc = subprocess.Popen([program], cwd=self.tmp, env=env)
        self.win = xwin.window_of(self.proc.pid, "Velmorav1.0")
        self.frame = a11y.application_of(self.proc.pid)[0]
        self.meter = a11y.wait_until(lambda: next(
            (n for n in a11y.walk(self.frame) if n.getRoleName() == "progress bar"), None),
            what="the level meter")
        self.button = next(n for n in a11y.walk(self.frame)
                           if n.getRoleName() == "push button" and n.name == "开始录制")

    def value(self):
        return a11y.value_of(self.meter)[0]

    def pixels(self):
        box = self.meter.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return xwin.pixels(box.x, box.y, box.width, box.height)

    def record(self, channels):
        """Starts recording; returns when the first audio came (the button says 停止录制)."""
        if channels == 2:
            xwin.click(self.win, CHANNELS)
            time.sleep(0.3)
            xwin.xdotool("key", "Down")
            xwin.xdotool("key", "Return")
            time.sleep(0.2)
        a11y.press(self.frame, "开始录制")
        a11y.wait_until(lambda: self.button.name == "停止录制", what="the recording to start")

    def stop(self):
        """Stops, and gives the recording up in the save dialog."""
        a11y.press(self.frame, "停止录制")
        self.give_up()

    def give_up(self):
        dialog = xwin.window_of(self.proc.pid, "另存为")
        xwin.xdotool("windowfocus", "--sync", dialog.id)
        xwin.xdotool("key", "--clearmodifiers", "Escape")
        a11y.wait_until(lambda: not xwin.windows_named("另存为"), what="the dialog to close")
        a11y.wait_until(lambda: self.button.name == "开始录制", what="the window to be idle")

    def close(self):
        try:
            xwin.close_and_wait(self.proc, self.win)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()


def coloured(pixel):
    """The bars' green, yellow and red, as against the greys of grooves and background."""
    return max(pixel) - min(pixel) > 60


def red(pixel):
    r, g, b = pixel
    return r > 180 and g < 80 and b < 80


def lit(rows, bar_end):
    """Whether the rows show a bar: coloured pixels left of the clip box."""
    return any(coloured(p) for row in rows for p in row[:bar_end])


def empty(window):
    """The meter as at idle: its floor value, the idle tooltip, and no colour on screen."""
    return (a11y.value_of(window.meter) == (-60.0, -60.0, 0.0) and
            window.meter.description == IDLE_TEXT and
            not any(coloured(p) for row in window.pixels() for p in row))


def readings(window, seconds, every=0.05):
    """The meter's value and pixels, looked at for `seconds`."""
    seen = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        seen.append((window.value(), window.pixels()))
        time.sleep(every)
    return seen


def idle_part():
    source = Input("velmora_meter_idle", 1)
    source.play("sine 440 vol -6dB")
    window = Window(source.source)
    try:
        xwin.wait_until(lambda: empty(window), what="an empty meter at idle")
        time.sleep(1.0)
        assert capture_streams(window.proc.pid) == [], "a capture stream at idle"
        assert empty(window), "the meter changed at idle"
        window.record(1)
        xwin.wait_until(lambda: window.meter.description.startswith("输入："),
                        what="the meter to name the input")
        assert len(capture_streams(window.proc.pid)) == 1, "not one capture stream while recording"
        window.stop()
        xwin.wait_until(lambda: capture_streams(window.proc.pid) == [], timeout=3,
                        what="the capture stream to close after the stop")
        xwin.wait_until(lambda: empty(window), what="an empty meter after the stop")

        # The server kills the stream: the program says so, and the meter is empty at once.
        window.record(1)
        xwin.wait_until(lambda: not empty(window), what="the meter to run")
        stream, = capture_streams(window.proc.pid)
        kill(stream)
        box = xwin.window_of(window.proc.pid, "录音中断")
        assert empty(window), "the meter runs on after the stream was killed"
        assert capture_streams(window.proc.pid) == [], "a capture stream after the kill"
        xwin.xdotool("windowfocus", "--sync", box.id)
        xwin.xdotool("key", "--clearmodifiers", "Return")
        window.give_up()
    finally:
        window.close()
        source.close()
    print("empty at idle with no capture stream: before and after a recording, and once the "
          "server killed the stream")


def reads(db):
    def check(window, started):
        # The meter takes its first levels at its next tick after the first audio; the first
        # deliveries may still carry the resampler's start (1 dB over the tone on PipeWire).
        xwin.wait_until(lambda: window.value() > -60, timeout=1, what="the meter to move")
        time.sleep(0.3)
        seen = [value for value, _ in readings(window, 1.0)]
        assert all(abs(value - db) <= 1 for value in seen), f"read {seen}, not {db} ± 1 dB"
        return f"reads {statistics.median(seen):.1f} dB"
    return check


def goes_silent(window, started):
    went = xwin.wait_until(lambda: NO_SIGNAL in window.meter.description and time.monotonic(),
                           timeout=6, what="the no-signal look")
    after = went - started
    assert after >= 2.5, f"no signal after only {after:.2f} s"
    assert after <= 4.0, f"no signal only after {after:.2f} s"
    assert window.value() == -60.0, f"silence reads {window.value()} dB"
    return f"no signal after {after:.2f} s"


def clips(window, started):
    xwin.wait_until(lambda: any(red(row[-2]) for row in window.pixels()), timeout=1,
                    what="the clip mark")
    return "clip mark lit"


def left_only(window, started):
    bars = len(window.pixels()[0]) - 5
    # The feeder may still be starting: the left bar lights first, then the right must stay dark.
    xwin.wait_until(lambda: lit(window.pixels()[:6], bars), timeout=2, what="the left bar")
    for _, pixels in readings(window, 1.0):
        half = len(pixels) // 2
        width = len(pixels[0]) - 5  # the bars, left of the clip boxes
        assert lit(pixels[:half], width), "the left bar does not move"
        assert not lit(pixels[half:], width), "the right bar moves"
    return "only the left bar moves"


def follows_moves(window, started):
    expected = "输入：" + description(window.input.source)
    assert window.meter.description == expected, f"{window.meter.description!r}, not {expected!r}"
    stream, = capture_streams(window.proc.pid)
    move(stream, MOVED)
    moved = "输入：" + description(MOVED)
    xwin.wait_until(lambda: window.meter.description == moved, what=f"the meter to say {moved!r}")
    return f"named {expected!r}, then {moved!r}"


# What plays into the input, its channels and the recording's, and what the meter then shows.
ROWS = [
    ("440 Hz at -6 dBFS", "sine 440 vol -6dB", 1, 1, reads(-6)),
    ("440 Hz at -20 dBFS, stereo", "sine 440 vol -20dB", 2, 2, reads(-20)),
    ("digital silence", "sine 440 vol 0", 1, 1, goes_silent),
    # sox's square wave stays 1 dB below full scale; 6 dB of gain takes it to the limits.
    ("full-scale square wave", "square 440 gain 6", 1, 1, clips),
    ("stereo input, sound on the left only", "sine 440 vol -6dB remix 1 0", 2, 2, left_only),
    ("the stream moved to another input", "sine 440 vol -6dB", 1, 1, follows_moves),
]


def rows_part():
    failures = []
    inputs = {channels: Input(f"velmora_meter_{channels}", channels) for channels in (1, 2)}
    # The input a stream is moved to is a source of its own, not a monitor: PipeWire puts a
    # stream moved to a monitor on the default input instead.
    remap = pactl("load-module", "module-remap-source", "master=velmora_in.monitor",
                  f"source_name={MOVED}", f"source_properties=device.description={MOVED}").strip()
    try:
        for what, synth, channels, recorded, check in ROWS:
            source = inputs[channels]
            source.play(synth)
            window = Window(source.source)
            window.input = source
            try:
                window.record(recorded)
                print(f"{what}: {check(window, time.monotonic())}")
                window.stop()
            except AssertionError as error:
                failures.append(f"{what}: {error}")
            finally:
                window.close()
    finally:
        for source in inputs.values():
            source.close()
        pactl("unload-module", remap)
    if failures:
        print("\n".join(failures))
        sys.exit(1)


idle_part() if part == "idle" else rows_part()
