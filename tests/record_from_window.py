"""Recording from the window of the built program, with the mouse and keyboard on a real X server
and the private sound server's sine input:

1. start a recording and close the window while it runs, or send SIGTERM, SIGINT or SIGHUP: the
   program exits 0 at once and leaves nothing in TMPDIR;
2. choose stereo, 8000 Hz and 8 bits, record, stop and confirm the save dialog's proposal: 1.wav
   in the working directory holds the tone in that format for the time recorded (read by soxi
   and sox), and again nothing is left in TMPDIR.

    python3 record_from_window.py PROGRAM
"""

import atexit
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
import xwin  # noqa: E402

xwin.private_display()

program = sys.argv[1]
RECORD = (103, 112, 77, 27)  # 按钮_录制: left, top, width, height in the client area
CHANNELS = (10, 66, 80, 20)  # 组合框_线路数
RATE = (10, 110, 81, 20)  # 组合框_采样率
SIZE = (10, 154, 81, 20)  # 组合框_采用大小


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def click(win, control):
    left, top = xwin.position(win)
    x, y, width, height = control
    # Not --sync: it waits for the pointer to move, forever when it is already there.
    xdotool("mousemove", left + x + width // 2, top + y + height // 2)
    time.sleep(0.05)
    xdotool("click", "1")


def choose(win, combo, key, times):
    """Opens a combo box's list with the mouse and moves through it with the keyboard."""
    click(win, combo)
    time.sleep(0.3)
    for _ in range(times):
        xdotool("key", key)
    xdotool("key", "Return")
    time.sleep(0.2)


def window_of(pid, title, timeout=10.0):
    """The program's own window of that title: others may run on the same display."""
    dpy = xwin._dpy()
    atom = dpy.intern_atom("_NET_WM_PID")

    def owned():
        for win in xwin.windows_named(title):
            try:
                prop = win.get_full_property(atom, 0)
            except Exception:  # gone while we looked
                continue
            if prop is not None and prop.value[0] == pid:
                return win
        return None

    wait_for(lambda: owned() is not None, f"a window titled {title!r}", timeout)
    return owned()


def wait_for(condition, what, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)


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


def recordings(tmp):
    return [name for name in os.listdir(tmp) if name.endswith(".wav")]


def run(tmp, home, steps, ending=None):
    """Runs steps in the window, then closes it, or sends the signal `ending` instead."""
    env = dict(os.environ, TMPDIR=tmp, QT_QPA_PLATFORM="xcb")
    proc = subprocess.Popen([program], cwd=home, env=env)
    try:
        win = window_of(proc.pid, "Velmorav1.0")
        time.sleep(0.3)
        steps(win, proc.pid)
        if ending is None:
            elapsed = xwin.close_and_wait(proc, win)
        else:
            proc.send_signal(ending)
            sent = time.monotonic()
            rc = proc.wait(timeout=5)
            elapsed = time.monotonic() - sent
            assert rc == 0, f"exit code {rc} after {signal.Signals(ending).name}"
        assert elapsed < 2.0, f"took {elapsed:.2f} s to exit"
        assert os.listdir(tmp) == [], f"left in TMPDIR: {os.listdir(tmp)}"
    finally:
        if proc.poll() is None:
            proc.kill()


def close_while_recording(win, pid):
    click(win, RECORD)
    wait_for(lambda: recordings(tmp), "the recording's temporary file")
    time.sleep(1.0)


def record_and_save(win, pid):
    choose(win, CHANNELS, "Down", 1)  # 立体声
    choose(win, RATE, "Up", 3)  # 8000HZ
    choose(win, SIZE, "Up", 1)  # 8位
    before_start = time.monotonic()
    click(win, RECORD)
    after_start = time.monotonic()
    wait_for(lambda: recordings(tmp), "the recording's temporary file")
    time.sleep(1.5 - (time.monotonic() - after_start))
    before_stop = time.monotonic()
    click(win, RECORD)
    after_stop = time.monotonic()
    times["shortest"] = before_stop - after_start
    times["longest"] = after_stop - before_start

    # The save dialog proposes 1.wav in the working directory: confirm it with Enter.
    dialog = window_of(pid, "另存为")
    xdotool("windowfocus", "--sync", dialog.id)
    time.sleep(0.3)
    xdotool("key", "--clearmodifiers", "Return")
    wait_for(lambda: os.path.exists(saved) and not xwin.windows_named("另存为"), "the saved file")
    assert recordings(tmp) == [], f"the recording stayed in TMPDIR: {recordings(tmp)}"


def soxi(option, path):
    return subprocess.run(["soxi", option, path], check=True, capture_output=True, text=True).stdout.strip()


tmp = tempfile.mkdtemp(prefix="velmora-tmp-")
home = tempfile.mkdtemp(prefix="velmora-home-")
saved = os.path.join(home, "1.wav")
times = {}


def remove_dirs():
    shutil.rmtree(tmp, ignore_errors=True)
    shutil.rmtree(home, ignore_errors=True)


atexit.register(remove_dirs)
wait_for_input()

run(tmp, home, close_while_recording)
assert os.listdir(home) == [], f"saved without being asked: {os.listdir(home)}"
print("closed while recording: exit 0, nothing left behind")
for ending in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    run(tmp, home, close_while_recording, ending)
    assert os.listdir(home) == [], f"saved without being asked: {os.listdir(home)}"
    print(f"{signal.Signals(ending).name} while recording: exit 0, nothing left behind")

run(tmp, home, record_and_save)
assert soxi("-t", saved) == "wav", soxi("-t", saved)
assert soxi("-c", saved) == "2", f"{soxi('-c', saved)} channels"
assert soxi("-r", saved) == "8000", f"{soxi('-r', saved)} Hz"
assert soxi("-b", saved) == "8", f"{soxi('-b', saved)} bits"
assert soxi("-e", saved) == "Unsigned Integer PCM", soxi("-e", saved)
duration = float(soxi("-D", saved))
assert times["shortest"] - 0.05 <= duration <= times["longest"] + 0.05, \
    f"{duration:.3f} s recorded between clicks {times['shortest']:.3f} to {times['longest']:.3f} s apart"
stat = subprocess.run(["sox", saved, "-n", "remix", "1", "stat"], capture_output=True, text=True).stderr
frequency = float(re.search(r"Rough\s+frequency:\s+(\d+)", stat).group(1))
rms = float(re.search(r"RMS\s+amplitude:\s+([\d.]+)", stat).group(1))
assert abs(frequency - 440) < 10, f"tone at {frequency} Hz"
assert abs(rms - 0.5 / 2 ** 0.5) < 0.05, f"RMS {rms}"
mode = os.stat(saved).st_mode & 0o777
umask = os.umask(0)
os.umask(umask)
assert mode == 0o666 & ~umask, f"mode {mode:o}"
print(f"saved {duration:.3f} s of 440 Hz, stereo 8000 Hz 8-bit, at {saved}; clicks "
      f"{times['shortest']:.3f} to {times['longest']:.3f} s apart")
