"""The built program's notices, as a person and a screen reader meet them: a take that starts on
the default input because the chosen one is missing is told once, and so is the output removed
from a take of both sides, by what the program's streams are on then. Where no notification service
runs (a session bus that starts none), the status bar shows it beside the level meter and the
chooser, which stay in view, its whole text in its description, and the accessibility bus carries
it once as a notification that shows. Where a notification server runs (dunst), the server gets
it whole, and the window shows none.

    notices_from_window.py PROGRAM [SCREENSHOTS]

With SCREENSHOTS, a folder, it also writes there screenshot-notice.png (the window with the notice)
and screenshot-menu.png (the window with the chooser's menu open), as scripts/screenshot.sh asks.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
import a11y  # noqa: E402
import pyatspi  # noqa: E402
import xwin  # noqa: E402

program = sys.argv[1]
shots = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] != "desktop" else None
xwin.private_display()
home = tempfile.mkdtemp(prefix="velmora-notices-")
WHOLE = "没有找到“旧耳机”，改录系统默认输入（velmora_in）"


def private_bus_without_services():
    """A session bus of the test's own that activates no service: no notification server."""
    config = os.path.join(home, "bus.conf")
    with open(config, "w") as out:
        out.write(f"""<busconfig><type>session</type><listen>unix:dir={home}</listen>
<auth>EXTERNAL</auth><policy context="default"><allow send_destination="*" eavesdrop="true"/>
<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>""")
    daemon = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork",
                               "--print-address"], stdout=subprocess.PIPE, text=True)
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = daemon.stdout.readline().strip()
    return daemon


def start_program(choice="kind=input\ndevice=velmora_gone\ndescription=旧耳机"):
    config = os.path.join(home, "config", "velmora")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "input.conf"), "w") as out:
        out.write(f"[input]\n{choice}\n")
    env = dict(os.environ, TMPDIR=home, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               QT_QPA_PLATFORM="xcb")
    env.pop("XDG_DATA_HOME", None)
    proc = subprocess.Popen([program], cwd=home, env=env)
    global window
    window = xwin.window_of(proc.pid, "Velmorav1.0")
    app = a11y.application_of(proc.pid)
    record = a11y.wait_until(lambda: next(
        (n for n in a11y.walk(app[0]) if n.name == "开始录制"), None), what="the record button")
    return proc, app, record


def record(button):
    button.queryAction().doAction(0)
    a11y.wait_until(lambda: button.name == "停止录制", what="the recording to start")


def end(proc):
    proc.terminate()
    proc.wait(timeout=10)


def screenshots(app):
    """The window with the notice, then with the chooser's menu open over it, on the black root
    window of the private X server, trimmed to what is drawn."""
    subprocess.run(["import", "-window", str(window.id), os.path.join(shots,
                    "screenshot-notice.png")], check=True)
    chooser = next(n for n in a11y.walk(app[0]) if n.name == "选择输入")
    actions = chooser.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    actions.doAction(names.index("ShowMenu"))
    time.sleep(1)
    subprocess.run(["import", "-window", "root", "-trim", "+repage",
                    os.path.join(shots, "screenshot-menu.png")], check=True)
    xwin.xdotool("key", "Escape")


def pactl(*args):
    return subprocess.run(["pactl", *args], check=True, capture_output=True, text=True).stdout


def streams_of(pid):
    """The names of the sources that the process's capture streams are on."""
    sources = {s["index"]: s["name"] for s in json.loads(pactl("--format=json", "list", "sources"))}
    return [sources.get(o["source"]) for o in json.loads(pactl("--format=json", "list",
                                                               "source-outputs"))
            if o["properties"].get("application.process.id") == str(pid)]


def output_removed_from_a_mix(shown):
    """Both sides, what the computer plays from an output of the test's own, which then goes."""
    sink = "velmora_notice_out"
    # Streams that follow the default output (the server's own tone feeders) go back where
    # they were once it is velmora_out again.
    played = {i["index"]: i["sink"] for i in json.loads(pactl("--format=json", "list",
                                                              "sink-inputs"))}
    module = pactl("load-module", "module-null-sink", f"sink_name={sink}",
                   f"sink_properties=device.description={sink}").strip()
    loaded = True
    try:
        pactl("set-default-sink", sink)
        proc, app, button = start_program("kind=both\ndevice=\ndescription=")
        try:
            record(button)
            a11y.wait_until(lambda: f"{sink}.monitor" in streams_of(proc.pid),
                            what="the mix to take what the output plays")
            a11y.pump(2)  # past the start's settling
            shown.clear()
            pactl("unload-module", module)
            loaded = False
            deadline = time.monotonic() + 10
            while not shown and time.monotonic() < deadline:
                a11y.pump(0.05)
            a11y.pump(3)
            assert len(shown) == 1, shown
            told = shown[0][1]
            assert told.startswith(f"“{sink}”停止了，录音继续录"), told
            # What it says the file gets is what the streams are on, each output by its name (a
            # stream for the meter's levels may stand beside them, on one of the same sources).
            now = {name[:-len(".monitor")] for name in streams_of(proc.pid)}
            said = set(re.findall(r"（([^）]*)）", told.split("录音继续录", 1)[1]))
            assert said == now, (told, now)
            assert "Monitor of" not in told, told
            print(f"output removed from a mix: {told} (streams on {now})")
        finally:
            end(proc)
    finally:
        if loaded:
            pactl("unload-module", module)
        pactl("set-default-sink", "velmora_out")
        for stream in json.loads(pactl("--format=json", "list", "sink-inputs")):
            if played.get(stream["index"], stream["sink"]) != stream["sink"]:
                pactl("move-sink-input", str(stream["index"]), str(played[stream["index"]]))


def in_the_window():
    bus = private_bus_without_services()
    a11y.start_bus()
    shown = []

    def heard(event):
        try:
            if event.detail1 == 1 and event.source.getRoleName() == "notification":
                shown.append((event.source.name, event.source.description, event.source))
        except Exception:  # gone while we looked
            pass

    pyatspi.Registry.registerEventListener(heard, "object:state-changed:showing")
    try:
        proc, app, button = start_program()
        try:
            a11y.pump(0.5)
            record(button)
            deadline = time.monotonic() + 10
            while not shown and time.monotonic() < deadline:
                a11y.pump(0.05)
            a11y.pump(3)  # and no second time
            assert [(n, d) for n, d, _ in shown] == [("输入已变", WHOLE)], shown
            notice = shown[0][2].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            for name in ("选择输入", "输入电平"):
                node = next(n for n in a11y.walk(app[0]) if n.name == name)
                assert node.getState().contains(pyatspi.STATE_SHOWING), f"{name} hidden"
                box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                assert box.x >= notice.x + notice.width, f"the notice covers {name}"
            if shots:
                screenshots(app)
        finally:
            end(proc)
        output_removed_from_a_mix(shown)
    finally:
        pyatspi.Registry.deregisterEventListener(heard, "object:state-changed:showing")
        a11y.stop_bus()
        bus.terminate()
        bus.wait()


def by_the_desktop():
    bus = private_bus_without_services()
    a11y.start_bus()
    server = subprocess.Popen(["dunst", "-config", "/dev/null"])
    try:
        proc, app, button = start_program()
        try:
            record(button)

            def history():
                subprocess.run(["dunstctl", "close-all"], check=True)
                out = subprocess.run(["dunstctl", "history"], stdout=subprocess.PIPE, check=True)
                return [n["body"]["data"] for group in json.loads(out.stdout)["data"]
                        for n in group]
            a11y.wait_until(lambda: history() == [WHOLE], what="dunst to get the notice")
            assert not any(n.getRoleName() == "notification" and
                           n.getState().contains(pyatspi.STATE_SHOWING)
                           for n in a11y.walk(app[0])), "the window shows it as well"
        finally:
            end(proc)
    finally:
        server.terminate()
        server.wait()
        a11y.stop_bus()
        bus.terminate()
        bus.wait()


# Each part in a process of its own: a process's accessibility registry keeps to the bus it
# first met.
skipped = False
try:
    if sys.argv[2:] == ["desktop"]:
        by_the_desktop()
    else:
        in_the_window()
        if shutil.which("dunst"):
            subprocess.run([sys.executable, "-B", __file__, program, "desktop"], check=True)
        else:
            # Half of it did not run: a skip, not a pass.
            print("skipped: the desktop's notices need dunst (scripts/deps.sh test)")
            skipped = True
except BaseException:
    print(f"the run's home is kept in {home}", file=sys.stderr)
    raise
shutil.rmtree(home, ignore_errors=True)
if sys.argv[2:] != ["desktop"] and not skipped:
    print("notices: told once, whole, beside the meter and the chooser, or by the desktop: passed")
sys.exit(77 if skipped else 0)
