"""CPU of the window's main (UI) thread at idle and while recording, where all it does is the
monitor tick twice a second; and the wake-ups of that thread. Run by bench/monitor_cpu.sh under
scripts/with-services.sh.

    python3 bench/monitor_cpu.py PROGRAM [SECONDS]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
import xwin  # noqa: E402

program = sys.argv[1]
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30
RECORD = (103, 112, 77, 27)  # 按钮_录制


def main_thread(pid):
    """The main thread's CPU time in seconds (schedstat: nanoseconds, unlike the 10 ms ticks of
    stat) and its context switches, voluntary and not."""
    with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
        cpu = int(f.read().split()[0]) / 1e9
    switches = 0
    with open(f"/proc/{pid}/task/{pid}/status") as f:
        for line in f:
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                switches += int(line.split()[1])
    return cpu, switches


def measure(pid):
    cpu0, sw0 = main_thread(pid)
    start = time.monotonic()
    time.sleep(seconds)
    cpu1, sw1 = main_thread(pid)
    elapsed = time.monotonic() - start
    return (cpu1 - cpu0) * 60 / elapsed, (sw1 - sw0) / elapsed


work = tempfile.mkdtemp(prefix="velmora-bench-")
home = os.path.join(work, "home")
os.mkdir(home)
env = dict(os.environ, HOME=home, TMPDIR=home, QT_QPA_PLATFORM="xcb")
for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
    env.pop(name, None)
app = subprocess.Popen([program], cwd=work, env=env)
try:
    win = xwin.window_of(app.pid, "Velmorav1.0")
    time.sleep(2.0)  # the update check and the first ticks done
    idle, idle_wakeups = measure(app.pid)
    xwin.click(win, RECORD)
    time.sleep(1.0)
    recording, rec_wakeups = measure(app.pid)
    print(f"main thread idle:      {idle:.4f} s CPU/min, {idle_wakeups:.1f} wake-ups/s")
    print(f"main thread recording: {recording:.4f} s CPU/min, {rec_wakeups:.1f} wake-ups/s "
          f"({seconds:.0f} s each)")
    print(f"ratio recording/idle: {recording / idle:.2f}x" if idle > 0 else "idle used no CPU")
    xwin.click(win, RECORD)  # stop; the save dialog that follows goes with the program
finally:
    app.terminate()
    try:
        app.wait(timeout=5)
    except subprocess.TimeoutExpired:
        app.kill()
    shutil.rmtree(work, ignore_errors=True)
