"""A person's run of the installed program, from outside the process: the window names itself to
the desktop (WM_CLASS, an icon), record 3 s with the mouse, save through the real dialog with the
keyboard, read the window through the accessibility bus, play the file and hear it on the sound
server.

    dbus-run-session -- python3 user_run.py PROGRAM [SCREENSHOT.png]
"""

import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
import a11y  # noqa: E402
import pyatspi  # noqa: E402
import tone  # noqa: E402
import xwin  # noqa: E402

xwin.private_display()

program = sys.argv[1]
screenshot = sys.argv[2] if len(sys.argv) > 2 else None
WINDOW = (50, 50)  # where the window opens


def click(control_left, control_top, width, height):
    x = WINDOW[0] + control_left + width // 2
    y = WINDOW[1] + control_top + height // 2
    # No --sync: it waits for the pointer to move, which never comes when it is already there.
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def xprop(win, *args):
    return subprocess.run(["xprop", "-id", str(win.id), *args], check=True, capture_output=True,
                          text=True).stdout.strip()


a11y.start_bus()
home = tempfile.mkdtemp(prefix="velmora-user-")
target = os.path.join(home, "take-1.wav")
proc = subprocess.Popen([program], cwd=home, env=dict(os.environ, TMPDIR=home, QT_QPA_PLATFORM="xcb"))
recorder = None
try:
    win = xwin.wait_for_window("Velmorav1.0")
    # What a task bar matches with the desktop entry's StartupWMClass, and the icon it shows.
    wm_class = xprop(win, "WM_CLASS")
    assert wm_class == 'WM_CLASS(STRING) = "velmora", "velmora"', wm_class
    icon = xprop(win, "-f", "_NET_WM_ICON", "32c", " = $0, $1", "_NET_WM_ICON")
    size = re.fullmatch(r"_NET_WM_ICON\(CARDINAL\) = (\d+), (\d+)", icon)
    assert size and int(size[1]) >= 16 and int(size[2]) >= 16, f"no icon: {icon!r}"
    app = a11y.find_application("velmora")
    nodes = list(a11y.walk(app))
    edit = next(n for n in nodes if n.getRoleName() == "text")
    play = next(n for n in nodes if n.getRoleName() == "push button" and n.name == "播放录音")
    record = next(n for n in nodes if n.getRoleName() == "push button" and n.name == "开始录制")

    # A click that lands while the window is still settling, or a start the sound server
    # refuses, leaves the caption at 开始录制; a person clicks again.
    for attempt in range(3):
        click(103, 112, 77, 27)  # 开始录制
        try:
            a11y.wait_until(lambda: record.name == "停止录制", timeout=3, what="recording to start")
            break
        except AssertionError:
            if attempt == 2:
                raise
    started = time.monotonic()
    if screenshot:
        # While recording: the level meter runs, and the size and the status follow the take.
        time.sleep(2)
        subprocess.run(["import", "-window", str(win.id), screenshot], check=True)
    time.sleep(max(0.0, 3 - (time.monotonic() - started)))
    click(103, 112, 77, 27)  # 停止录制
    stopped = time.monotonic()

    # The save dialog proposes 1.wav in the working directory; type another name and press Enter.
    dialog = xwin.wait_for_window("另存为")
    xdotool("windowfocus", "--sync", str(dialog.id))

    def typed():
        # The dialog's file-name field, read back as a screen reader would.
        return any(a11y.text_of(n) == target for n in a11y.walk(app) if n.getRoleName() == "text"
                   and n is not edit)

    # Typing through synthetic key events can drop a key on a busy machine: check what arrived
    # and type again if needed, as a person would.
    for _ in range(3):
        xdotool("key", "--clearmodifiers", "ctrl+a")
        xdotool("type", "--delay", "20", target)
        try:
            a11y.wait_until(typed, timeout=3, what="the typed name")
            break
        except AssertionError:
            continue
    xdotool("key", "--clearmodifiers", "Return")
    a11y.wait_until(lambda: a11y.text_of(edit) == target, what="the path in the edit box")
    a11y.wait_until(lambda: play.getState().contains(pyatspi.STATE_ENABLED), what="play enabled")

    rate, channels, samples = tone.read_wav(target)
    duration = len(samples) / rate
    assert (rate, channels) == (44100, 1), f"format {rate} Hz, {channels} channels"
    assert abs(duration - (stopped - started)) < 0.25, f"{duration:.3f} s recorded in {stopped - started:.3f} s"
    assert abs(tone.frequency(samples, rate) - 440) < 5, f"tone {tone.frequency(samples, rate):.1f} Hz"


    # Play it and listen on the output's monitor.
    heard = os.path.join(home, "heard.wav")
    recorder = subprocess.Popen(["parecord", "-d", "velmora_out.monitor", "--rate=44100", "--channels=1",
                                 "--format=s16le", "--file-format=wav", "--latency-msec=20", heard])
    time.sleep(0.5)
    click(104, 75, 77, 27)  # 播放录音
    time.sleep(2.5)
    recorder.terminate()
    recorder.wait(timeout=5)
    rate, _, samples = tone.read_wav(heard)
    sound = tone.trim_silence(samples)
    assert len(sound) > rate, f"heard {len(sound) / rate:.2f} s of sound"
    assert abs(tone.frequency(sound, rate) - 440) < 5, f"heard {tone.frequency(sound, rate):.1f} Hz"

    # Closing the window while it plays ends the program at once.
    click(104, 75, 77, 27)  # 播放录音
    time.sleep(0.5)
    elapsed = xwin.close_and_wait(proc, win)
    print(f"closed while playing: exit 0 after {elapsed * 1000:.0f} ms")
    print(f"WM_CLASS velmora with an icon; recorded {duration:.3f} s of 440 Hz, saved, shown, "
          "played and heard")
finally:
    if recorder and recorder.poll() is None:
        recorder.kill()
    if proc.poll() is None:
        proc.kill()
    a11y.stop_bus()
