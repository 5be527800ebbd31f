"""The built program shows its window on a real X server and exits 0 at once when it is closed."""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
import xwin  # noqa: E402

xwin.private_display()

binary = sys.argv[1]
tmp = tempfile.mkdtemp(prefix="velmora-window-")
env = dict(os.environ, TMPDIR=tmp, QT_QPA_PLATFORM="xcb")
proc = subprocess.Popen([binary], cwd=tmp, env=env)
try:
    win = xwin.wait_for_window("Velmorav1.0")
    size = xwin.client_size(win)
    assert size == (192, 218), f"client size {size}"
    assert xwin.position(win) == (50, 50), f"position {xwin.position(win)}"
    time.sleep(0.3)
    elapsed = xwin.close_and_wait(proc, win)
    assert os.listdir(tmp) == [], f"left behind: {os.listdir(tmp)}"
    print(f"window closed, exit 0 after {elapsed * 1000:.0f} ms")
finally:
    if proc.poll() is None:
        proc.kill()
