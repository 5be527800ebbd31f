"""The built program in a Wayland session, on a private headless weston with XWayland.

Weston leaves the title bar to the program (it offers no server-side decorations), where Qt's
own bar has room for "Velmorav" of "Velmorav1.0"; with XWayland there, the program keeps to X11
and weston's window manager draws the title whole. Asked for Wayland (QT_QPA_PLATFORM=wayland),
it records, saves through its dialog and plays as a Wayland client, driven through the
accessibility bus, as nothing else can reach into a Wayland session from outside.

    dbus-run-session -- python3 wayland_session.py PROGRAM

Exits with 77 (skipped) when weston, XWayland or Qt's Wayland plugin is not installed.
"""

import atexit
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
import a11y  # noqa: E402
import pyatspi  # noqa: E402
import tone  # noqa: E402
import xwin  # noqa: E402

SKIPPED = 77
program = sys.argv[1]

missing = [what for what, there in [
    ("weston", shutil.which("weston")), ("Xwayland", shutil.which("Xwayland")),
    ("Qt's Wayland plugin", glob.glob("/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so"))]
    if not there]
if missing:
    print(f"skipped: {', '.join(missing)} not installed")
    sys.exit(SKIPPED)

home = tempfile.mkdtemp(prefix="velmora-wayland-")
atexit.register(shutil.rmtree, home, ignore_errors=True)
runtime = os.path.join(home, "runtime")
os.mkdir(runtime, 0o700)
socket = "velmora-wayland"
weston_log = os.path.join(home, "weston.log")
weston = subprocess.Popen(
    ["weston", "--backend=headless-backend.so", "--use-pixman", "--xwayland", "--no-config",
     f"--socket={socket}", "--width=1024", "--height=768", f"--log={weston_log}"],
    env=dict(os.environ, XDG_RUNTIME_DIR=runtime), stdout=subprocess.DEVNULL,
    stderr=subprocess.DEVNULL, start_new_session=True)


def stop_weston():
    if weston.poll() is None:
        os.killpg(weston.pid, signal.SIGTERM)
        try:
            weston.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(weston.pid, signal.SIGKILL)


atexit.register(stop_weston)


def keep(files):
    """Copies what a failure leaves to a folder that stays, and returns its path."""
    kept = tempfile.mkdtemp(prefix="velmora-wayland-failed-")
    for path in files:
        if os.path.exists(path):
            shutil.copy(path, kept)
    return kept


def keep_on_error(kind, value, trace):
    print(f"weston's log is kept in {keep([weston_log])}", file=sys.stderr)
    sys.__excepthook__(kind, value, trace)


sys.excepthook = keep_on_error


def x_display():
    try:
        with open(weston_log) as log:
            found = re.findall(r"xserver listening on display (:\d+)", log.read())
    except FileNotFoundError:
        return None
    return found[-1] if found else None


display = xwin.wait_until(x_display, timeout=10, what="weston's XWayland")
session = dict(os.environ, XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY=socket,
               XDG_SESSION_TYPE="wayland", DISPLAY=display, TMPDIR=home, HOME=home)
session.pop("QT_QPA_PLATFORM", None)
failures = []

# As the session starts it: on X11, through XWayland, in a window that weston's window manager
# frames and names.
os.environ["DISPLAY"] = display
proc = subprocess.Popen([program], cwd=home, env=session)
try:
    win = xwin.window_of(proc.pid, "Velmorav1.0", timeout=15)
    xwin.close_and_wait(proc, win)
    print(f"in a Wayland session without server-side decorations: on X11 through {display}")
finally:
    if proc.poll() is None:
        proc.kill()

# Asked for Wayland: record 2 s, save, play and hear it, as a Wayland client.
a11y.start_bus()
atexit.register(a11y.stop_bus)
target = os.path.join(home, "wayland-take.wav")
native = dict(session, QT_QPA_PLATFORM="wayland")
native.pop("DISPLAY")
if "ASAN_OPTIONS" in native:  # stacks that reach the frames tests/lsan.supp names
    native["ASAN_OPTIONS"] += ":fast_unwind_on_malloc=0"
proc = subprocess.Popen([program], cwd=home, env=native)
heard_proc = None
try:
    app = a11y.application_of(proc.pid, timeout=15)
    frame = a11y.wait_for_window(app, "Velmorav1.0")
    assert not xwin.windows_named("Velmorav1.0"), "a Wayland client showed an X11 window"
    nodes = list(a11y.walk(frame))
    edit = next(n for n in nodes if n.getRoleName() == "text")
    record = next(n for n in nodes if n.getRoleName() == "push button" and n.name == "开始录制")
    play = next(n for n in nodes if n.getRoleName() == "push button" and n.name == "播放录音")

    a11y.press(frame, "开始录制")
    a11y.wait_until(lambda: record.name == "停止录制", timeout=10, what="recording to start")
    started = time.monotonic()
    time.sleep(2)
    a11y.press(frame, "停止录制")
    stopped = time.monotonic()

    dialog = a11y.wait_for_window(app, "另存为")
    name = next(n for n in a11y.walk(dialog) if n.getRoleName() == "text" and
                a11y.text_of(n) == "1.wav")
    name.queryEditableText().setTextContents(target)
    a11y.wait_until(lambda: a11y.text_of(name) == target, what="the name typed in")
    a11y.press(dialog, "保存(S)")  # named with its shortcut
    a11y.wait_until(lambda: a11y.text_of(edit) == target, what="the path in the edit box")

    rate, channels, samples = tone.read_wav(target)
    duration = len(samples) / rate
    if abs(duration - (stopped - started)) > 0.3:
        failures.append(f"{duration:.3f} s recorded in {stopped - started:.3f} s")
    if abs(tone.frequency(samples, rate) - 440) > 5:
        failures.append(f"recorded a tone of {tone.frequency(samples, rate):.1f} Hz")

    heard = os.path.join(home, "heard.wav")
    heard_proc = subprocess.Popen(["parecord", "-d", "velmora_out.monitor", "--rate=44100",
                                   "--channels=1", "--format=s16le", "--file-format=wav",
                                   "--latency-msec=20", heard])
    time.sleep(0.5)
    a11y.wait_until(lambda: play.getState().contains(pyatspi.STATE_ENABLED),
                    what="play enabled")
    a11y.press(frame, "播放录音")
    time.sleep(2.5)
    heard_proc.terminate()
    heard_proc.wait(timeout=5)
    rate, _, samples = tone.read_wav(heard)
    sound = tone.trim_silence(samples)
    if len(sound) < rate:
        failures.append(f"heard {len(sound) / rate:.2f} s of sound")
    elif abs(tone.frequency(sound, rate) - 440) > 5:
        failures.append(f"heard a tone of {tone.frequency(sound, rate):.1f} Hz")

    # The input chooser's menu opens leftwards from the button, over the window: a position
    # weston takes, as it is, without ending the client for it.
    chooser = next(n for n in nodes if n.name == "选择输入")
    actions = chooser.queryAction()
    actions.doAction([actions.getName(i) for i in range(actions.nActions)].index("ShowMenu"))
    a11y.wait_until(lambda: chooser.getState().contains(pyatspi.STATE_EXPANDED),
                    what="the chooser's menu to open")
    time.sleep(1)
    if proc.poll() is not None:
        failures.append(f"the program ended ({proc.returncode}) as its menu opened")

    # A Wayland window cannot be closed from outside; SIGTERM ends the program as closing does.
    proc.send_signal(signal.SIGTERM)
    rc = proc.wait(timeout=5)
    if rc != 0:
        failures.append(f"exit code {rc} after SIGTERM")
finally:
    if heard_proc and heard_proc.poll() is None:
        heard_proc.kill()
    if proc.poll() is None:
        proc.kill()

if failures:
    print("\n".join(failures) +
          f"\nweston's log and the recording are kept in {keep([weston_log, target])}")
    sys.exit(1)
print(f"as a Wayland client: recorded {duration:.3f} s of 440 Hz, saved it, played it and heard it")
