"""Start-up time to the mapped window and resident memory at idle, program beside a bare window.

Each run starts the binary in a fresh process on the X server in DISPLAY, times exec to the
MapNotify of its main window, reads VmRSS once the window has been up for a while, and closes
it. The two binaries take turns, so drift on the machine hits both alike.
usage: startup.py PROGRAM BARE [RUNS] [IDLE_SECONDS]
"""

import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display, protocol

TITLE = "Velmorav1.0"

program, bare = sys.argv[1], sys.argv[2]
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 20
idle = float(sys.argv[4]) if len(sys.argv) > 4 else 1.5

dpy = display.Display()
root = dpy.screen().root
root.change_attributes(event_mask=X.SubstructureNotifyMask)
dpy.flush()
NET_WM_NAME = dpy.intern_atom("_NET_WM_NAME")
UTF8 = dpy.intern_atom("UTF8_STRING")


def title_of(win):
    try:
        prop = win.get_full_property(NET_WM_NAME, UTF8)
        return prop.value.decode("utf-8", "replace") if prop else None
    except Exception:
        return None


def wait_mapped(proc, timeout=10.0):
    """The window titled TITLE once the server reports it mapped."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        while dpy.pending_events():
            event = dpy.next_event()
            if event.type == X.MapNotify and title_of(event.window) == TITLE:
                return event.window
        if proc.poll() is not None:
            raise RuntimeError(f"{proc.args[0]} exited with {proc.returncode} before mapping")
        select.select([dpy.fileno()], [], [], 0.01)
    raise RuntimeError("no window mapped")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def close(win):
    event = protocol.event.ClientMessage(
        window=win, client_type=dpy.intern_atom("WM_PROTOCOLS"),
        data=(32, [dpy.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
    win.send_event(event, event_mask=X.NoEventMask)
    dpy.flush()


def one_run(binary, cwd):
    started = time.monotonic()
    proc = subprocess.Popen([binary], cwd=cwd, stdout=subprocess.DEVNULL)
    try:
        win = wait_mapped(proc)
        mapped = time.monotonic() - started
        time.sleep(idle)
        rss = rss_kib(proc.pid)
        close(win)
        proc.wait(timeout=10)
        return mapped * 1000, rss / 1024
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


results = {program: ([], []), bare: ([], [])}
with tempfile.TemporaryDirectory(prefix="velmora-startup-") as cwd:
    for binary in (program, bare):  # a first start of each warms the caches
        one_run(binary, cwd)
    for _ in range(runs):
        for binary in (program, bare):
            ms, mib = one_run(binary, cwd)
            results[binary][0].append(ms)
            results[binary][1].append(mib)

for name, binary in (("program", program), ("bare", bare)):
    times, rss = results[binary]
    print(f"{name:8} start-up to mapped window: median {statistics.median(times):6.1f} ms "
          f"(min {min(times):.1f}, max {max(times):.1f}, {runs} runs); "
          f"idle RSS median {statistics.median(rss):.1f} MiB")
p_times, p_rss = results[program]
b_times, b_rss = results[bare]
print(f"ratio program/bare: start-up {statistics.median(p_times) / statistics.median(b_times):.2f}x "
      f"(goal <= 1.1x), idle RSS {statistics.median(p_rss) / statistics.median(b_rss):.2f}x "
      f"(goal <= 1.1x)")
