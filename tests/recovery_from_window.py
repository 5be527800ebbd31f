"""Recordings left by a killed program, offered back when the window shows: the built program
driven from outside on a real X server, with the private sound server's sine input and the
question boxes answered through the accessibility bus, button by name:

1. kill -9 about 3 s into a recording: the file stays in the data folder;
2. the next start asks about it (发现未保存的录音, with its length); 以后再说 keeps it;
3. the next start asks again; 保存… and Enter in the save dialog give 1.wav in the working
   directory, plain PCM holding the tone up to within a few seconds of the kill, and empty the
   data folder; the window's path box shows 1.wav, and 播放录音 can be pressed;
4. killed again, the next start's 丢弃 removes the recording;
5. two programs recording at once: the second does not ask about the first's recording, both
   keep their own when closed, and the next start asks about each in turn.

    dbus-run-session -- python3 recovery_from_window.py PROGRAM
"""

import datetime
import os
import re
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
import a11y  # noqa: E402
import pyatspi  # noqa: E402
import tone  # noqa: E402
import xwin  # noqa: E402
from runs import Runs  # noqa: E402

xwin.private_display()

program = sys.argv[1]
RECORD = (103, 112, 77, 27)  # 按钮_录制: left, top, width, height in the client area
QUESTION = "发现未保存的录音"

tmp = tempfile.mkdtemp(prefix="velmora-tmp-")
runs = Runs(program, TMPDIR=tmp)
recordings = runs.recordings
saved = os.path.join(runs.home, "1.wav")


def start():
    return runs.start(settle=0.3)


def record(win):
    """Clicks 开始录制 and waits for the recording's file, and for audio in it: a take with none
    is an empty file, which the next start removes rather than offers. Returns when the audio
    came: on a loaded machine the server may take a second from the click to the first audio,
    which the file rightly does not hold."""
    before = set(recordings())
    xwin.click(win, RECORD)
    xwin.wait_until(lambda: len(set(recordings()) - before) == 1, what="the recording's file")
    (new,) = set(recordings()) - before
    header = os.path.getsize(new)
    xwin.wait_until(lambda: os.path.getsize(new) > header, what="audio in the recording's file")
    return time.monotonic()


def kill_while_recording(seconds, witness=None):
    """Starts the program, records and kills it after `seconds`. Returns how long it recorded, and
    the breaks a tone.Witness recording to the file `witness` heard in the input meanwhile."""
    proc, win = start()
    listening = tone.Witness(witness) if witness else None
    clicked = record(win)
    time.sleep(seconds - (time.monotonic() - clicked))
    proc.kill()
    recorded = time.monotonic() - clicked
    proc.wait()
    witnessed = listening.stop() if listening else None
    assert len(recordings()) == 1, f"in the data folder: {recordings()}"
    return recorded, witnessed


def answer(proc, button, besides=()):
    """Waits for a question box about a left-over recording, other than the windows in
    `besides`, and presses `button` in it. Returns the box's window id and text."""
    box = xwin.window_of(proc.pid, QUESTION, besides=besides)
    app = a11y.application_of(proc.pid)

    def dialog():
        for window in app:
            if window is not None and window.name == QUESTION and \
                    window.getState().contains(pyatspi.STATE_SHOWING):
                return window
        return None

    window = a11y.wait_until(dialog, what=f"the accessible box {QUESTION!r}")
    text = "\n".join(n.name for n in a11y.walk(window) if n.getRoleName() == "label")
    a11y.press(window, button)
    xwin.wait_until(lambda: box.id not in [w.id for w in xwin.windows_named(QUESTION)],
                    what=f"the box to close after {button}")
    return box.id, text


a11y.start_bus()
tone.wait_for_input()

# 1 and 2: killed mid-recording, asked about at the next start, kept by 以后再说.
# The input as parec heard it meanwhile: where the saved tone breaks, whether the input broke too.
recorded, witnessed = kill_while_recording(3.0, witness=os.path.join(tmp, "witness.raw"))
kept = recordings()
proc, win = start()
_, question = answer(proc, "以后再说")
length = re.search(r"长度 (\d+) 秒", question)
assert length and abs(int(length.group(1)) - recorded) <= 1.5, \
    f"the question names no length near {recorded:.1f} s: {question!r}"
made = re.search(r"录制于 (\d{4}-\d\d-\d\d \d\d:\d\d)", question)
assert made, f"the question names no time of recording: {question!r}"
made_ago = datetime.datetime.now() - datetime.datetime.strptime(made.group(1), "%Y-%m-%d %H:%M")
assert datetime.timedelta(0) <= made_ago < datetime.timedelta(minutes=2), f"recorded at {made.group(1)}?"
xwin.close_and_wait(proc, win)
assert recordings() == kept, f"以后再说 left {recordings()} of {kept}"

# 3: saved through the save dialog's proposal.
proc, win = start()
answer(proc, "保存…")
dialog = xwin.window_of(proc.pid, "另存为")
xwin.xdotool("windowfocus", "--sync", dialog.id)
time.sleep(0.3)
xwin.xdotool("key", "--clearmodifiers", "Return")
xwin.wait_until(lambda: os.path.exists(saved) and not recordings(),
                what="1.wav saved out of the data folder")
frame = next(w for w in a11y.application_of(proc.pid) if w is not None and w.name == "Velmorav1.0")
nodes = list(a11y.walk(frame))
path_box = next(n for n in nodes if n.getRoleName() == "text" and n.name == "路径：")
play = next(n for n in nodes if n.getRoleName() == "push button" and n.name == "播放录音")
xwin.wait_until(lambda: a11y.text_of(path_box) == saved and
                play.getState().contains(pyatspi.STATE_ENABLED),
                what=f"the path box to show {saved} and 播放录音 to be enabled")
xwin.close_and_wait(proc, win)
with wave.open(saved) as plain:  # plain PCM only
    layout = (plain.getnchannels(), plain.getsampwidth(), plain.getframerate())
    duration = plain.getnframes() / plain.getframerate()
assert layout == (1, 2, 44100), f"channels, bytes a sample, rate: {layout}"
# By blocks: the input, fed in real time by a player that a loaded machine can hold up, may break
# for a few milliseconds, and audio the server lost while the program was held up is silence in
# the file; neither is a fault of the recovery, and both moved sox's rough frequency to 450 Hz.
frequency, rms = tone.steady_tone(tone.read_wav(saved)[2], 44100)
heard = f"the file: {tone.breaks(tone.read_wav(saved)[2], 44100)}; the input: {witnessed}"
assert abs(frequency - 440) < 10, f"tone at {frequency:.1f} Hz: {heard}; the file: {saved}"
assert abs(rms - tone.input_rms(1)) < 0.05, f"RMS {rms:.3f}: {heard}; the file: {saved}"
shortfall = recorded - duration
# The header is repaired to hold every frame on disk; without that it would stop at the last
# refresh, up to 2 s short. A killed program loses what the server still held for it: up to the
# capture fragment, a quarter of a second, and here as much again for a loaded machine. The file
# first grows when its first audio is written, up to two fragments after it came.
assert -0.3 < shortfall < 0.5, f"saved {duration:.3f} s of {recorded:.3f} s recorded before the kill"

# 4: killed again, and discarded.
kill_while_recording(1.5)
proc, win = start()
answer(proc, "丢弃")
xwin.wait_until(lambda: not recordings(), what="丢弃 to remove the recording")
xwin.close_and_wait(proc, win)

# 5: two programs at once each keep their own; the next start asks about both.
first, first_win = start()
record(first_win)
second, second_win = start()
time.sleep(1.0)  # the question would come right after the window shows
assert not xwin.windows_named(QUESTION), "the second program asked about the first's recording"
record(second_win)
time.sleep(1.0)
xwin.close_and_wait(second, second_win)
xwin.close_and_wait(first, first_win)
both = recordings()
assert len(both) == 2, f"two programs left {both}"
proc, win = start()
box, _ = answer(proc, "丢弃")
answer(proc, "丢弃", besides=(box,))
xwin.wait_until(lambda: not recordings(), what="丢弃 twice to remove both recordings")
xwin.close_and_wait(proc, win)

print(f"breaks in the saved take, {heard}")
print(f"killed after {recorded:.3f} s of recording; asked 「{length.group(0)}」; saved {duration:.3f} s "
      f"of {frequency:.0f} Hz at RMS {rms:.3f} (shortfall {shortfall:.3f} s); 丢弃, 以后再说 and two "
      f"programs at once kept or removed as answered")
