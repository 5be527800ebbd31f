"""取消, then SIGTERM, while a recording is being encoded: the built program on a real X server,
its boxes answered through the accessibility bus. A long recording left by an earlier run is
offered at the start; 保存… and a name ending in .opus start the encode behind the 正在保存… box,
which is titled and named so, its bar named 进度. Its 取消 brings the save dialog back with the
name typed, and no box; the encode starts again from there, and SIGTERM then ends the program
with exit code 0, no part of the new file is left, the recording is whole where it was, and the
next start offers it again.

    dbus-run-session -- python3 -E encode_on_quit.py PROGRAM
"""

import atexit
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
import a11y  # noqa: E402
import xwin  # noqa: E402
from runs import Runs  # noqa: E402

xwin.private_display()

program = sys.argv[1]
QUESTION, SAVE_AS, SAVING = "发现未保存的录音", "另存为", "正在保存…"

failed = True


def keep_or_remove():
    if failed:
        print(f"the files of the failed run are kept in {runs.home}")
    else:
        shutil.rmtree(runs.home, ignore_errors=True)


# Registered first, so that it runs last: once the programs are ended.
atexit.register(keep_or_remove)
runs = Runs(program)
data = runs.data
export = os.path.join(runs.home, "export")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def start():
    proc, _ = runs.start()
    return proc, a11y.application_of(proc.pid)


def progress_box(app):
    for window in app:
        try:
            if window is not None and window.getState().contains(a11y.pyatspi.STATE_SHOWING) \
                    and SAVING in a11y.labels(window):
                return window
        except Exception:  # gone while we looked
            continue
    return None


# Ten minutes of 44100 Hz stereo, left by a run that ended before its save: Opus takes seconds.
os.makedirs(data, mode=0o700)
os.makedirs(export)
take = os.path.join(data, "recording-20260101-120000-000-a1b2c3.wav")
subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", take, "synth", "600",
                "sine", "440", "vol", "0.5"], check=True)
os.chmod(take, 0o600)
before = digest(take)

a11y.start_bus()
proc, app = start()
a11y.press(a11y.wait_for_window(app, QUESTION), "保存…")
a11y.wait_for_window(app, SAVE_AS)
dialog = xwin.window_of(proc.pid, SAVE_AS)
xwin.xdotool("windowfocus", "--sync", dialog.id)
time.sleep(0.3)
xwin.xdotool("key", "--clearmodifiers", "ctrl+a")
xwin.xdotool("type", "--delay", "10", os.path.join(export, "meeting.opus"))
xwin.xdotool("key", "--clearmodifiers", "Return")
box = xwin.wait_until(lambda: progress_box(app), timeout=10, what=f"the {SAVING} box")
assert box.name == SAVING, f"the progress box is named {box.name!r}"
bars = [n.name for n in a11y.walk(box) if n.getRoleName() == "progress bar"]
assert bars == ["进度"], f"its bars are named {bars}"
xwin.window_of(proc.pid, SAVING)  # its title, for the window list

# 取消: the dialog comes back as the user left it, with nothing to tell.
a11y.press(box, "取消")
again = a11y.wait_for_window(app, SAVE_AS)
names = [a11y.text_of(n) for n in a11y.walk(again) if n.getRoleName() == "text"]
assert "meeting.opus" in names, f"the save dialog came back with {names}"
assert not xwin.windows_named("保存失败"), "a cancel was told as a failure"
assert os.listdir(export) == [], f"left in the target's folder: {os.listdir(export)}"
assert digest(take) == before, "the recording changed"

dialog = xwin.window_of(proc.pid, SAVE_AS)
xwin.xdotool("windowfocus", "--sync", dialog.id)
time.sleep(0.3)
xwin.xdotool("key", "--clearmodifiers", "Return")
xwin.wait_until(lambda: progress_box(app), timeout=10, what=f"the {SAVING} box again")
assert os.path.exists(take), "the recording went before the encode ended"

took = xwin.signal_and_wait(proc, signal.SIGTERM)
print(f"SIGTERM during the encode: exit 0 after {took * 1000:.0f} ms")
assert os.listdir(export) == [], f"left in the target's folder: {os.listdir(export)}"
assert os.listdir(data) == [os.path.basename(take)], f"in the data folder: {os.listdir(data)}"
assert digest(take) == before, "the recording changed"

# The next start offers it again.
proc, app = start()
a11y.wait_for_window(app, QUESTION)
proc.send_signal(signal.SIGHUP)
assert proc.wait(timeout=5) == 0
assert digest(take) == before, "the recording changed"
failed = False
print(f"取消 brought the save dialog back with meeting.opus and no box; SIGTERM during the "
      f"encode: exit 0 after {took:.3f} s, nothing left beside the target, the recording whole "
      "and offered again")
