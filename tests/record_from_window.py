"""Recording from the window of the built program, with the mouse and keyboard on a real X server
and the private sound server's sine input:

1. start a recording and close the window while it runs, or send SIGTERM, SIGINT or SIGHUP: the
   program exits 0, leaves nothing in TMPDIR and keeps the recording, complete, in the
   user's data folder;
2. choose stereo, 8000 Hz and 8 bits, record, stop and confirm the save dialog's proposal: 1.wav
   in the working directory holds the tone in that format for the time recorded (read by soxi
   and sox), and nothing is left in TMPDIR or the data folder;
3. a double click on 开始录制 starts a recording that its second click does not stop; a click
   later does, and 取消 in the save dialog gives it up.

    python3 record_from_window.py PROGRAM
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
import tone  # noqa: E402
import xwin  # noqa: E402

xwin.private_display()

program = sys.argv[1]
RECORD = (103, 112, 77, 27)  # 按钮_录制: left, top, width, height in the client area
CHANNELS = (10, 66, 80, 20)  # 组合框_线路数
RATE = (10, 110, 81, 20)  # 组合框_采样率
SIZE = (10, 154, 81, 20)  # 组合框_采用大小


def choose(win, combo, key, times):
    """Opens a combo box's list with the mouse and moves through it with the keyboard."""
    xwin.click(win, combo)
    time.sleep(0.3)
    for _ in range(times):
        xwin.xdotool("key", key)
    xwin.xdotool("key", "Return")
    time.sleep(0.2)


def recordings(folder):
    if not os.path.isdir(folder):
        return []
    return [name for name in os.listdir(folder) if name.endswith(".wav")]


def soxi(option, path):
    return subprocess.run(["soxi", option, path], check=True, capture_output=True, text=True).stdout.strip()


def run(tmp, home, steps, ending=None):
    """Runs steps in the window, then closes it, or sends the signal `ending` instead."""
    env = dict(os.environ, TMPDIR=tmp, HOME=home, QT_QPA_PLATFORM="xcb")
    env.pop("XDG_DATA_HOME", None)
    proc = subprocess.Popen([program], cwd=home, env=env)
    try:
        win = xwin.window_of(proc.pid, "Velmorav1.0")
        time.sleep(0.3)
        steps(win, proc.pid)
        if ending is None:
            elapsed = xwin.close_and_wait(proc, win)
        else:
            elapsed = xwin.signal_and_wait(proc, ending)
        print(f"exit 0 after {elapsed * 1000:.0f} ms")
        assert os.listdir(tmp) == [], f"left in TMPDIR: {os.listdir(tmp)}"
        assert proc.returncode == 0, f"exit code {proc.returncode}"
    finally:
        if proc.poll() is None:
            proc.kill()


def close_while_recording(win, pid):
    """Records for a second from the first audio (which a loaded server may send a while after
    the click) and leaves the ending to the caller."""
    xwin.click(win, RECORD)
    xwin.wait_until(lambda: recordings(data), what="the recording's file")
    kept = os.path.join(data, recordings(data)[0])
    header = os.path.getsize(kept)
    xwin.wait_until(lambda: os.path.getsize(kept) > header, what="audio in the recording's file")
    time.sleep(1.0)


def record_and_save(win, pid):
    choose(win, CHANNELS, "Down", 1)  # 立体声
    choose(win, RATE, "Up", 3)  # 8000HZ
    choose(win, SIZE, "Up", 1)  # 8位
    before_start = time.monotonic()
    xwin.click(win, RECORD)
    after_start = time.monotonic()
    xwin.wait_until(lambda: recordings(data), what="the recording's file")
    time.sleep(1.5 - (time.monotonic() - after_start))
    before_stop = time.monotonic()
    xwin.click(win, RECORD)
    after_stop = time.monotonic()
    times["shortest"] = before_stop - after_start
    times["longest"] = after_stop - before_start

    # The save dialog proposes 1.wav in the working directory: confirm it with Enter.
    dialog = xwin.window_of(pid, "另存为")
    xwin.xdotool("windowfocus", "--sync", dialog.id)
    time.sleep(0.3)
    xwin.xdotool("key", "--clearmodifiers", "Return")
    xwin.wait_until(lambda: os.path.exists(saved) and not xwin.windows_named("另存为"),
                    what="the saved file")
    assert recordings(data) == [], f"the recording stayed in the data folder: {recordings(data)}"


def double_click_start(win, pid):
    left, top = xwin.position(win)
    x, y, width, height = RECORD
    xwin.xdotool("mousemove", left + x + width // 2, top + y + height // 2)
    time.sleep(0.05)
    # Slower than a quick hand, so that the recording runs by the second click, and within the
    # desktop's double-click interval (400 ms).
    xwin.xdotool("click", "--repeat", "2", "--delay", "250", "1")
    xwin.wait_until(lambda: recordings(data), what="the recording's file")
    time.sleep(1.0)
    assert not xwin.windows_named("另存为"), "the double click's second click stopped the recording"
    xwin.click(win, RECORD)
    dialog = xwin.window_of(pid, "另存为")
    xwin.xdotool("windowfocus", "--sync", dialog.id)
    time.sleep(0.3)
    xwin.xdotool("key", "--clearmodifiers", "Escape")
    xwin.wait_until(lambda: not recordings(data) and not xwin.windows_named("另存为"),
                    what="取消 to give the recording up")


tmp = tempfile.mkdtemp(prefix="velmora-tmp-")
home = tempfile.mkdtemp(prefix="velmora-home-")
saved = os.path.join(home, "1.wav")
data = os.path.join(home, ".local", "share", "velmora")
times = {}


def check_kept(how):
    """The recording left by a run that ended while recording: complete, private, then removed,
    as otherwise the next start asks about it first."""
    assert not os.path.exists(saved), "saved without being asked"
    kept = recordings(data)
    assert len(kept) == 1, f"kept: {kept}"
    kept_seconds = float(soxi("-D", os.path.join(data, kept[0])))
    assert kept_seconds > 0.8, f"kept {kept_seconds:.3f} s"
    assert os.stat(data).st_mode & 0o777 == 0o700
    assert os.stat(os.path.join(data, kept[0])).st_mode & 0o777 == 0o600
    print(f"{how} while recording: exit 0, {kept_seconds:.3f} s kept for the next start")
    os.remove(os.path.join(data, kept[0]))


tone.wait_for_input()

run(tmp, home, close_while_recording)
check_kept("closed")
for ending in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    run(tmp, home, close_while_recording, ending)
    check_kept(signal.Signals(ending).name)

run(tmp, home, record_and_save)
assert soxi("-t", saved) == "wav", soxi("-t", saved)
assert soxi("-c", saved) == "2", f"{soxi('-c', saved)} channels"
assert soxi("-r", saved) == "8000", f"{soxi('-r', saved)} Hz"
assert soxi("-b", saved) == "8", f"{soxi('-b', saved)} bits"
assert soxi("-e", saved) == "Unsigned Integer PCM", soxi("-e", saved)
duration = float(soxi("-D", saved))
assert times["shortest"] - 0.05 <= duration <= times["longest"] + 0.05, \
    f"{duration:.3f} s recorded between clicks {times['shortest']:.3f} to {times['longest']:.3f} s apart"
frequency, rms = tone.sox_tone(saved)
assert abs(frequency - 440) < 10, f"tone at {frequency} Hz"
assert abs(rms - tone.input_rms(2)) < 0.05, f"RMS {rms}"
mode = os.stat(saved).st_mode & 0o777
umask = os.umask(0)
os.umask(umask)
assert mode == 0o666 & ~umask, f"mode {mode:o}"
print(f"saved {duration:.3f} s of 440 Hz, stereo 8000 Hz 8-bit, at {saved}; clicks "
      f"{times['shortest']:.3f} to {times['longest']:.3f} s apart")

os.remove(saved)
run(tmp, home, double_click_start)
print("a double click on 开始录制 started one recording, which a later click stopped")
