"""Starts of the whole program, each in a fresh process with a fresh private HOME: the window
comes up, 开始录制 is clicked, and the first audio is seen as the recording's file
in $HOME/.local/share/velmora growing past its complete header. Prints one line per run and the figures.
Run by bench/starts.sh under scripts/with-services.sh.

    python3 bench/starts_window.py PROGRAM [RUNS]
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
import xwin  # noqa: E402
import wavhead  # noqa: E402
from Xlib import X  # noqa: E402
from Xlib.ext import xtest  # noqa: E402

program = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
RECORD = (103, 112, 77, 27)  # 按钮_录制: left, top, width, height in the client area
TITLE = "Velmorav1.0"


def audio_bytes(folder):
    """The most audio any recording in the folder holds past a complete header, 0 before the
    first audio."""
    try:
        names = [name for name in os.listdir(folder) if name.endswith(".wav")]
    except FileNotFoundError:  # the folder is made at the click
        return 0
    return max((wavhead.audio_bytes(os.path.join(folder, name)) for name in names), default=0)


def one_run(index):
    """Seconds from the click to the first audio in the file, or None when none came in 6 s."""
    home = tempfile.mkdtemp(prefix="velmora-starts-")
    env = dict(os.environ, HOME=home, TMPDIR=home, QT_QPA_PLATFORM="xcb")
    for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        env.pop(name, None)
    data = os.path.join(home, ".local", "share", "velmora")
    proc = subprocess.Popen([program], cwd=home, env=env, stderr=subprocess.PIPE, text=True)
    result = None
    try:
        win = xwin.window_of(proc.pid, TITLE)
        time.sleep(0.5)
        left, top = xwin.position(win)
        x, y, width, height = RECORD
        subprocess.run(["xdotool", "mousemove", str(left + x + width // 2),
                        str(top + y + height // 2)], check=True)
        time.sleep(0.05)
        # The button acts on the release. xdotool itself runs 20 to 100 ms with the release
        # somewhere inside, so the click goes through the XTEST extension from here: the time is
        # taken just before the release is sent.
        dpy = xwin._dpy()
        xtest.fake_input(dpy, X.ButtonPress, 1)
        dpy.sync()
        time.sleep(0.05)
        clicked = time.monotonic()
        xtest.fake_input(dpy, X.ButtonRelease, 1)
        dpy.sync()
        deadline = clicked + 6.0
        while time.monotonic() < deadline:
            if audio_bytes(data) > 0:
                result = time.monotonic() - clicked
                break
            time.sleep(0.001)
        xwin.close(win)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        errors = proc.stderr.read().strip()
        shutil.rmtree(home, ignore_errors=True)
    shown = f"{1000 * result:.1f} ms" if result is not None else "no audio in 6 s"
    print(f"window run {index + 1}: click to the file growing {shown}, exit {proc.returncode}",
          flush=True)
    if result is None and errors:
        print("  stderr: " + errors.replace("\n", "\n  stderr: "), flush=True)
    return result


times = [one_run(i) for i in range(runs)]
recorded = [t for t in times if t is not None]
line = f"window, {runs} fresh processes of the program: {len(recorded)} recorded"
if recorded:
    line += (f"; click to the file growing: median {1000 * statistics.median(recorded):.1f} ms,"
             f" max {1000 * max(recorded):.1f} ms")
print(line)
