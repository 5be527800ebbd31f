"""The input chooser of the built program, through the accessibility bus as a screen reader's user
meets it: reached by Tab, opened by Enter, its items named by the server's devices under the headings
of its sections, with a check mark on the current one, which it opens on; a choice made by the keyboard, a chosen input unplugged, and the choice
kept for the next start, where a device that is missing falls back to the default input and the
chooser says so. Nothing records.

    input_chooser_from_window.py PROGRAM
"""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
import a11y  # noqa: E402
import pyatspi  # noqa: E402
import test_sources  # noqa: E402
import xwin  # noqa: E402

program = sys.argv[1]

xwin.private_display()
a11y.start_bus()
atexit.register(a11y.stop_bus)

home = tempfile.mkdtemp(prefix="velmora-chooser-")
kept = False


def keep_on_failure():
    if kept:
        print(f"the run's home is kept in {home}", file=sys.stderr)
    else:
        shutil.rmtree(home, ignore_errors=True)


atexit.register(keep_on_failure)

MIC2 = "velmora_mic2"


class Window:
    def __init__(self, scale="1"):
        env = dict(os.environ, TMPDIR=home, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   QT_QPA_PLATFORM="xcb", QT_SCALE_FACTOR=scale)
        env.pop("XDG_DATA_HOME", None)
        self.proc = subprocess.Popen([program], cwd=home, env=env)
        self.win = xwin.window_of(self.proc.pid, "Velmorav1.0")
        self.app = a11y.application_of(self.proc.pid)
        self.chooser = a11y.wait_until(lambda: next(
            (n for n in a11y.walk(self.app[0]) if n.name == "选择输入"), None), what="the chooser")

    def extents(self):
        box = self.chooser.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return (box.x, box.y, box.width, box.height)

    def described(self, text):
        a11y.wait_until(lambda: self.chooser.description == "录音输入：" + text,
                        what=f"the chooser to say {text!r} (it says {self.chooser.description!r})")

    def key(self, *keys, focus=True):
        """Types `keys`; into the window, once it has the focus, unless a menu is open."""
        if focus:
            xwin.xdotool("windowfocus", "--sync", self.win.id)
        for key in keys:
            xwin.xdotool("key", "--clearmodifiers", key)
            time.sleep(0.1)

    def tab_to_chooser(self):
        for _ in range(12):
            if self.chooser.getState().contains(pyatspi.STATE_FOCUSED):
                return
            self.key("Tab")
        raise AssertionError("Tab does not reach the chooser")

    def open_menu(self):
        """Presses Enter on the focused chooser and returns its menu's items as (name, checked).
        A popup is no child of the application on the bus: a screen reader learns of it from the
        events it sends as it opens, and so does this."""
        popups = []

        def heard(event):
            try:
                if event.source.getRoleName() == "popup menu":
                    popups.append(event.source)
            except Exception:  # gone while we looked
                pass

        kinds = ("object:children-changed", "object:state-changed", "window:activate")
        for kind in kinds:
            pyatspi.Registry.registerEventListener(heard, kind)
        try:
            a11y.pump(0.5)  # the registry takes the listeners on before the menu opens
            self.key("Return")
            deadline = time.monotonic() + 10
            while not popups and time.monotonic() < deadline:
                a11y.pump(0.05)
        finally:
            for kind in kinds:
                pyatspi.Registry.deregisterEventListener(heard, kind)
        assert popups, "no menu opened"
        menu = popups[-1]
        assert menu.name == "选择输入", menu.name
        # Items that can be checked read as radio buttons, and 消除回声 beside them as a check
        # box: Qt 6.4 passes on no checkable state.
        items = [item for item in menu if item is not None
                 and item.getRoleName() in ("menu item", "radio button", "radio menu item",
                                            "check box")]
        assert all(item.getRoleName() != "menu item" for item in items), "an item not checkable"
        roles = {item.name: item.getRoleName() for item in items}
        assert roles.get(ECHO, "check box") == "check box", roles
        assert all(role != "check box" for name, role in roles.items() if name != ECHO), roles
        self.headings = [item.name for item in menu
                         if item is not None and item.getRoleName() == "separator"]
        return [(item.name, item.getState().contains(pyatspi.STATE_CHECKED)) for item in items]

    def close(self):
        try:
            xwin.close_and_wait(self.proc, self.win)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()


ECHO = "消除回声"


def checked(menu):
    """The inputs checked: 消除回声 is none."""
    return [name for name, on in menu if on and name != ECHO]


sources = test_sources.TestSources(MIC2, played=None)
try:
    window = Window()
    try:
        window.described("系统默认输入（velmora_in）")
        unscaled = window.extents()
        window.tab_to_chooser()
        menu = window.open_menu()
        names = [name for name, _ in menu]
        assert names[0] == "系统默认输入（velmora_in）", names
        assert MIC2 in names, names
        assert "velmora_in" not in names[1:names.index("电脑播放的声音（velmora_out）")], \
            "a monitor is listed as an input"
        assert names[-2:] == ["麦克风和电脑播放的声音", ECHO], names
        assert (ECHO, True) in menu, "echo cancelling is on until the user says"
        assert {"velmora_out", MIC2 + "_sink"} <= set(names), "one item for each output"
        assert checked(menu) == ["系统默认输入（velmora_in）"], menu
        assert window.headings == ["麦克风", "电脑播放的声音", "两边一起"], window.headings
        # The menu opens on the current choice: Down from there to the second input, Enter.
        window.key(*["Down"] * names.index(MIC2), "Return", focus=False)
        window.described(MIC2)
        assert checked(window.open_menu()) == [MIC2]
        window.key("Escape", focus=False)
        # Unplugged: the chooser falls back and says so, and the menu loses it.
        subprocess.run(["pactl", "unload-module", sources.modules.pop()], check=True)
        window.described(f"没有找到“{MIC2}”，改录系统默认输入（velmora_in）")
    finally:
        window.close()
    # The next start: still missing, then plugged in again.
    window = Window()
    try:
        window.described(f"没有找到“{MIC2}”，改录系统默认输入（velmora_in）")
        sources.modules.append(test_sources.pactl(
            "load-module", "module-remap-source", f"master={sources.sink}.monitor",
            f"source_name={MIC2}", f"source_properties=device.description={MIC2}").strip())
        window.described(MIC2)
        # 消除回声 turned off from the keyboard: unchecked, and kept with the input.
        window.tab_to_chooser()
        names = [name for name, _ in window.open_menu()]
        # From the current choice down, past the headings.
        window.key(*["Down"] * (names.index(ECHO) - names.index(MIC2)), "Return", focus=False)
        menu = window.open_menu()
        window.key("Escape", focus=False)
        assert (ECHO, False) in menu, menu
        assert checked(menu) == [MIC2], menu
        conf = os.path.join(home, "config", "velmora", "input.conf")
        with open(conf, encoding="utf-8") as f:
            assert "cancelEcho=false" in f.read(), conf
    finally:
        window.close()
    # At twice the size, where the window opens at twice its position, it is told so.
    window = Window(scale="2")
    try:
        assert window.extents() == tuple(2 * v for v in unscaled), (window.extents(), unscaled)
    finally:
        window.close()
except BaseException:
    kept = True
    raise
finally:
    sources.close()
print("input chooser: names, headings, check mark, keyboard path, unplugged, kept across starts, "
      "extents at 2x: passed")
