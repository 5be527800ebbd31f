"""Finding, measuring and closing the program's top-level windows on the X server in DISPLAY."""

import atexit
import os
import shutil
import signal
import subprocess
import time

from Xlib import X, display, protocol

_display = None


def private_display():
    """Starts an X server of this test's own and points DISPLAY at it, so that tests running at
    the same time never see, cover or click each other's windows. Call before starting anything
    that draws."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                               "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as announced:  # Xvfb writes its display number when ready
        while not number.endswith(b"\n"):
            byte = announced.read(1)
            if not byte:
                raise RuntimeError("Xvfb did not start")
            number += byte
    os.environ["DISPLAY"] = ":" + number.decode().strip()

    def stop():
        server.terminate()
        server.wait(timeout=5)

    atexit.register(stop)


def _dpy():
    global _display
    if _display is None:
        _display = display.Display()
    return _display


def _name(win):
    dpy = _dpy()
    try:
        prop = win.get_full_property(dpy.intern_atom("_NET_WM_NAME"), dpy.intern_atom("UTF8_STRING"))
        if prop is not None:
            return prop.value.decode("utf-8", "replace")
        name = win.get_wm_name()
        return name if isinstance(name, str) else None
    except Exception:  # the window went away while we looked
        return None


def _viewable(win):
    try:
        return win.get_attributes().map_state == X.IsViewable
    except Exception:  # the window went away while we looked
        return False


def _top_levels():
    """The root's children, and the children of those: a window manager that frames windows
    (weston's on XWayland) puts each program's window inside a frame of its own."""
    for win in _dpy().screen().root.query_tree().children:
        yield win
        try:
            yield from win.query_tree().children
        except Exception:  # gone while we looked
            continue


def windows_named(title):
    """The mapped top-level windows whose title is exactly `title`."""
    found = []
    for win in _top_levels():
        try:
            if win.get_attributes().map_state != X.IsViewable:
                continue
        except Exception:
            continue
        if _name(win) == title:
            found.append(win)
    return found


def wait_until(predicate, timeout=10.0, what="condition"):
    """Polls predicate until it returns something true, and returns that."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what} ({timeout} s)")


def wait_for_window(title, timeout=10.0):
    return wait_until(lambda: windows_named(title), timeout, f"a window titled {title!r}")[0]


def window_of(pid, title, timeout=10.0, besides=()):
    """The window of that title of the process `pid`, not one of the window ids in `besides`:
    other programs may show windows of the same title on the display."""
    atom = _dpy().intern_atom("_NET_WM_PID")

    def owned():
        for win in windows_named(title):
            if win.id in besides:
                continue
            try:
                prop = win.get_full_property(atom, 0)
            except Exception:  # gone while we looked
                continue
            if prop is not None and prop.value[0] == pid:
                return win
        return None

    return wait_until(owned, timeout, f"a window titled {title!r} of process {pid}")


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def click(win, control):
    """Clicks the middle of `control`, (left, top, width, height) in the window's client area."""
    left, top = position(win)
    x, y, width, height = control
    # Not --sync: it waits for the pointer to move, forever when it is already there.
    xdotool("mousemove", left + x + width // 2, top + y + height // 2)
    time.sleep(0.05)
    xdotool("click", "1")


def client_size(win):
    geometry = win.get_geometry()
    return geometry.width, geometry.height


def position(win):
    translated = win.translate_coords(_dpy().screen().root, 0, 0)
    return -translated.x, -translated.y


def pixels(x, y, width, height):
    """What the screen shows in a rectangle of root coordinates, as rows of (red, green, blue)."""
    image = _dpy().screen().root.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF)
    data, step = image.data, len(image.data) // (width * height)  # 4 bytes, BGRX, at depth 24
    return [[(data[i + 2], data[i + 1], data[i]) for i in range(row * width * step,
                                                                 (row + 1) * width * step, step)]
            for row in range(height)]


def close(win):
    """Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW)."""
    dpy = _dpy()
    protocols = dpy.intern_atom("WM_PROTOCOLS")
    delete = dpy.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=win, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    win.send_event(event, event_mask=X.NoEventMask)
    dpy.flush()


# A program that has not ended this long after it was asked to hangs. This is no measure of how
# fast it ends: a last sync of the recording to a busy disk takes a second or two, and the tests
# print how long each exit took for whoever compares them.
HANG_LIMIT = 10.0


def wait_for_exit(proc, why):
    """Waits for the program to end after `why` (its window closed, a signal), checks it exited 0,
    and returns how long it took. One still running HANG_LIMIT s later hangs: the windows on the
    screen and its threads' stacks are printed, and the test fails."""
    asked = time.monotonic()
    try:
        rc = proc.wait(timeout=HANG_LIMIT)
    except subprocess.TimeoutExpired:
        print("its windows on the screen:", [_name(w) for w in _top_levels() if _viewable(w)])
        print_stacks(proc.pid)
        raise AssertionError(f"hang: the program was still running {HANG_LIMIT:.0f} s after {why}")
    elapsed = time.monotonic() - asked
    assert rc == 0, f"exit code {rc} after {why}"
    return elapsed


def close_and_wait(proc, win):
    """Closes the window and waits for the program to end (wait_for_exit)."""
    close(win)
    return wait_for_exit(proc, "its window closed")


def signal_and_wait(proc, signum):
    """Sends the signal and waits for the program to end (wait_for_exit)."""
    proc.send_signal(signum)
    return wait_for_exit(proc, signal.Signals(signum).name)


def print_stacks(pid):
    """Every thread's stack of the process `pid`, through gdb where it is installed."""
    if not shutil.which("gdb"):
        print(f"no gdb to show where process {pid} stands")
        return
    subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "set pagination off",
                    "-ex", "thread apply all bt"], stdin=subprocess.DEVNULL, timeout=60)


