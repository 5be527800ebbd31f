"""Reading the program through the accessibility bus (AT-SPI), as a screen reader does.

The test runs inside its own D-Bus session (tests/support/isolated.sh gives each one);
start_bus() starts the accessibility bus there. The programs a test starts export their widgets
because QT_LINUX_ACCESSIBILITY_ALWAYS_ON is in their environment, set here on import: asking the
bus to turn accessibility on would write the desktop's setting for it, which other programs read.
"""

import os
import subprocess
import time

import pyatspi
from gi.repository import GLib
from xwin import wait_until

_launcher = None
os.environ["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"


def pump(seconds):
    """Lets the accessibility bus's events in for `seconds`."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while True:
        while context.pending():
            context.iteration(False)
        if time.monotonic() >= deadline:
            return
        time.sleep(0.02)


def start_bus():
    global _launcher
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        raise RuntimeError("run this test inside dbus-run-session")
    _launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        address = subprocess.run(
            ["dbus-send", "--session", "--dest=org.a11y.Bus", "--print-reply", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if address.returncode == 0 and b"unix:" in address.stdout:
            return
        time.sleep(0.1)
    raise RuntimeError("the accessibility bus did not start")


def stop_bus():
    if _launcher is not None:
        _launcher.terminate()
        _launcher.wait(timeout=5)


def find_application(name, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name and app.childCount > 0:
                return app
        time.sleep(0.1)
    raise AssertionError(f"no accessible application {name!r}")


def application_of(pid, timeout=10.0):
    """The accessible application of the process `pid`, when several copies of a program run."""
    def found():
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.get_process_id() == pid and app.childCount > 0:
                    return app
            except Exception:  # gone while we looked
                continue
        return None

    return wait_until(found, timeout, f"the accessible application of process {pid}")


def press(window, name):
    """Presses the push button named `name` in `window`, as a screen reader's user does."""
    buttons = [n for n in walk(window) if n.getRoleName() == "push button" and n.name == name]
    if not buttons:
        raise AssertionError(f"no button {name!r} in {window.name!r}")
    buttons[0].queryAction().doAction(0)


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, -1)
    except NotImplementedError:
        return None


def value_of(node):
    """(current, minimum, maximum) of a node with a value, such as a progress bar."""
    value = node.queryValue()
    return value.currentValue, value.minimumValue, value.maximumValue


def labelled_by(node):
    """Names of the objects that label `node`."""
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def focused(app):
    for node in walk(app):
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            return node
    return None


def showing_window(app, name):
    """The showing top-level window of `app` titled `name`, or None."""
    for window in app:
        try:
            if window is not None and window.name == name and \
                    window.getState().contains(pyatspi.STATE_SHOWING):
                return window
        except Exception:  # gone while we looked
            continue
    return None


def wait_for_window(app, name, timeout=10.0):
    return wait_until(lambda: showing_window(app, name), timeout, f"the accessible window {name!r}")


def labels(window):
    """The text of the labels in `window`, one a line."""
    return "\n".join(n.name for n in walk(window) if n.getRoleName() == "label")
