"""A program that ends while a box stands between a recording and its save keeps the recording,
and only the user's 取消 gives one up: the built program driven from outside on a real X server,
with the private sound server's sine input, its boxes found and answered through the
accessibility bus:

1. SIGTERM with the save dialog open after a stop, SIGHUP with the 发现未保存的录音 box open at
   the next start, the window closed from its title bar with that box open: each exits 0 (and
   says how soon), and the next start offers the recording, whole;
2. the recorder's stream killed by the sound server: SIGHUP with the 录音中断 box open; SIGTERM,
   and then the window closed, with the save dialog after 保存…; SIGTERM with the save dialog
   after the 录音中断 box: the same;
3. 取消 in the save dialog after a stop still gives the recording up;
4. as root, /proc/x.wav typed into the save dialog: the window keeps answering, and saving there
   fails with 保存失败 and the dialog again.

    dbus-run-session -- python3 -E keep_on_quit.py PROGRAM
"""

import json
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
import a11y  # noqa: E402
import tone  # noqa: E402
import xwin  # noqa: E402
from runs import Runs  # noqa: E402

xwin.private_display()

program = sys.argv[1]
RECORD = (103, 112, 77, 27)  # 按钮_录制: left, top, width, height in the client area
QUESTION, SAVE_AS, LOST, FAILED = "发现未保存的录音", "另存为", "录音中断", "保存失败"

runs = Runs(program)
recordings = runs.recordings
exits = []  # seconds from each signal or close to the exit


def seconds_in(path):
    out = subprocess.run(["soxi", "-D", path], check=True, capture_output=True, text=True).stdout
    return float(out)


def start():
    proc, win = runs.start(settle=0.3)
    return proc, win, a11y.application_of(proc.pid)


def record(win, seconds):
    """Records for about `seconds`; returns how long it ran, from the click."""
    before = len(recordings())
    clicked = time.monotonic()
    xwin.click(win, RECORD)
    xwin.wait_until(lambda: len(recordings()) > before, what="the recording's file")
    time.sleep(max(0.0, seconds - (time.monotonic() - clicked)))
    return time.monotonic() - clicked


def end(proc, ending, what):
    """Sends the signal and checks the program exits 0 (xwin.signal_and_wait)."""
    print(f"{signal.Signals(ending).name} with {what} open")
    exits.append(xwin.signal_and_wait(proc, ending))


def close_with(proc, win, what):
    """Closes the window from its title bar while `what`, a box that blocks it, is open, and checks
    the program exits 0 (xwin.close_and_wait)."""
    print(f"the window closed with {what} open")
    exits.append(xwin.close_and_wait(proc, win))


def offered(app):
    """The question box at a start, and the length in seconds it names."""
    box = a11y.wait_for_window(app, QUESTION)
    text = a11y.labels(box)
    length = re.search(r"长度 (\d+) 秒", text)
    assert length, f"the question names no length: {text!r}"
    return box, int(length.group(1))


def check_whole(kept, recorded):
    """The one recording in the folder is `kept` and holds about `recorded` seconds."""
    assert recordings() == [kept], f"in the data folder: {recordings()}, not {kept}"
    held = seconds_in(kept)
    assert abs(held - recorded) < 0.6, f"{held:.3f} s kept of {recorded:.3f} s recorded"
    return held


def kill_stream(pid):
    """Ends the program's recording stream from the server's side, as when its device goes."""
    listed = subprocess.run(["pactl", "--format=json", "list", "source-outputs"], check=True,
                            capture_output=True, text=True).stdout
    ours = [s for s in json.loads(listed)
            if s.get("properties", {}).get("application.process.id") == str(pid)]
    assert len(ours) == 1, f"recording streams of {pid}: {ours}"
    node = ours[0]["properties"].get("object.id")
    command = ["pw-cli", "destroy", node] if node else \
        ["pacmd", "kill-source-output", str(ours[0]["index"])]
    subprocess.run(command, check=True, capture_output=True)


def stop_and_wait_for_dialog(win, app):
    xwin.click(win, RECORD)
    return a11y.wait_for_window(app, SAVE_AS)


def press(box, button):
    """Presses `button` in the box and waits for the box's window to go."""
    title = box.name
    shown = [w.id for w in xwin.windows_named(title)]
    a11y.press(box, button)
    xwin.wait_until(lambda: not set(shown) & {w.id for w in xwin.windows_named(title)},
                    what=f"{title!r} to close")
    time.sleep(0.3)  # the main window takes clicks again once it is active


def press_ok(box):
    buttons = [n.name for n in a11y.walk(box) if n.getRoleName() == "push button"]
    assert len(buttons) == 1, f"buttons of {box.name!r}: {buttons}"
    press(box, buttons[0])


a11y.start_bus()
tone.wait_for_input()

# 1: the save dialog after a stop, then the question at the next start.
proc, win, app = start()
recorded = record(win, 2.0)
stop_and_wait_for_dialog(win, app)
end(proc, signal.SIGTERM, "the save dialog")
kept = recordings()[0]
held = check_whole(kept, recorded)

proc, win, app = start()
_, length = offered(app)
assert abs(length - held) <= 1, f"offered {length} s of {held:.3f} s"
end(proc, signal.SIGHUP, "the question")
check_whole(kept, held)

proc, win, app = start()
offered(app)
close_with(proc, win, "the question")
check_whole(kept, held)

# 2: the same recording, then a stream the server kills.
proc, win, app = start()
box, _ = offered(app)
press(box, "丢弃")
xwin.wait_until(lambda: not recordings(), what="丢弃 to remove the recording")
recorded = record(win, 1.5)
kill_stream(proc.pid)
a11y.wait_for_window(app, LOST)
end(proc, signal.SIGHUP, "the 录音中断 box")
lost = recordings()[0]
held = check_whole(lost, recorded)

proc, win, app = start()
box, length = offered(app)
assert abs(length - held) <= 1, f"offered {length} s of {held:.3f} s"
a11y.press(box, "保存…")
a11y.wait_for_window(app, SAVE_AS)
end(proc, signal.SIGTERM, "the save dialog after 保存…")
check_whole(lost, held)

proc, win, app = start()
box, _ = offered(app)
a11y.press(box, "保存…")
a11y.wait_for_window(app, SAVE_AS)
close_with(proc, win, "the save dialog after 保存…")
check_whole(lost, held)

proc, win, app = start()
box, _ = offered(app)
press(box, "以后再说")
recorded = record(win, 1.5)
kill_stream(proc.pid)
press_ok(a11y.wait_for_window(app, LOST))
a11y.wait_for_window(app, SAVE_AS)
end(proc, signal.SIGTERM, "the save dialog after the 录音中断 box")
both = recordings()
assert len(both) == 2 and lost in both, f"in the data folder: {both}"
newer = [r for r in both if r != lost][0]
assert abs(seconds_in(newer) - recorded) < 0.6, f"{seconds_in(newer):.3f} s of {recorded:.3f} s"

# 3: both offered at the next start; then a new recording given up by 取消.
proc, win, app = start()
for left in (1, 0):
    box, _ = offered(app)
    press(box, "丢弃")
    xwin.wait_until(lambda: len(recordings()) == left, what="丢弃 to remove a recording")
record(win, 1.0)
dialog = stop_and_wait_for_dialog(win, app)
press(dialog, "取消")
xwin.wait_until(lambda: not recordings(), what="取消 to give the recording up")

# 4: a path under /proc, where root reads files that may never answer.
if os.geteuid() == 0:
    record(win, 1.0)
    dialog = stop_and_wait_for_dialog(win, app)
    xdialog = xwin.window_of(proc.pid, SAVE_AS)
    xwin.xdotool("windowfocus", "--sync", xdialog.id)
    time.sleep(0.3)
    xwin.xdotool("key", "--clearmodifiers", "ctrl+a")
    xwin.xdotool("type", "--delay", "20", "/proc/x.wav")
    longest = 0.0
    for _ in range(10):  # the program answers the accessibility bus all along
        asked = time.monotonic()
        dialog.getState()
        longest = max(longest, time.monotonic() - asked)
        time.sleep(0.1)
    assert longest < 1.0, f"the window took {longest:.2f} s to answer with /proc listed"
    xwin.xdotool("key", "--clearmodifiers", "Return")
    failed = a11y.wait_for_window(app, FAILED)
    text = a11y.labels(failed)
    assert "“/proc/x.wav”" in text, f"保存失败 says {text!r}"
    press_ok(failed)
    dialog = a11y.wait_for_window(app, SAVE_AS)
    assert len(recordings()) == 1, f"in the data folder: {recordings()}"
    press(dialog, "取消")
    xwin.wait_until(lambda: not recordings(), what="取消 to give the recording up")
    print(f"/proc/x.wav: the window answered within {longest:.3f} s; 保存失败, then the dialog")
xwin.close_and_wait(proc, win)

print("exits after a signal or a close with a box open: " + ", ".join(f"{t:.3f} s" for t in exits) +
      "; each recording offered whole at the next start; 取消 gave a new one up")
