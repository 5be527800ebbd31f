"""CPU and resident memory of the whole program while it records 60 s of 44100 Hz stereo 16-bit
from the private sound server's input, beside parecord recording the same input in the same run.
Run by bench/recording_cpu.sh under scripts/with-services.sh.

    python3 bench/recording_cpu.py PROGRAM [SECONDS]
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
seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 60
TICKS = os.sysconf("SC_CLK_TCK")


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def click(win, left, top, width, height):
    x, y = xwin.position(win)
    xdotool("mousemove", x + left + width // 2, y + top + height // 2)
    time.sleep(0.05)
    xdotool("click", "1")


def cpu_seconds(pid):
    """User and system time of the process, all its threads included."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


HEADER = 80  # the longest header the recorder writes; more is audio


def recordings(folder):
    """The recordings in the data folder that hold audio past their header."""
    if not os.path.isdir(folder):
        return []
    return [name for name in os.listdir(folder)
            if name.endswith(".wav") and os.path.getsize(os.path.join(folder, name)) > HEADER]


# A private HOME: the program keeps its recording in $HOME/.local/share/velmora.
work = tempfile.mkdtemp(prefix="velmora-bench-")
home = os.path.join(work, "home")
os.mkdir(home)
data = os.path.join(home, ".local", "share", "velmora")
env = dict(os.environ, HOME=home, TMPDIR=home, QT_QPA_PLATFORM="xcb")
for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
    env.pop(name, None)
app = subprocess.Popen([program], cwd=work, env=env)
parecord = None
try:
    win = xwin.wait_for_window("Velmorav1.0")
    time.sleep(1.0)
    click(win, 10, 66, 80, 20)  # 组合框_线路数: open the list, choose 立体声
    time.sleep(0.3)
    xdotool("key", "Down")
    xdotool("key", "Return")
    time.sleep(0.3)

    parecord = subprocess.Popen(["parecord", "--rate=44100", "--channels=2", "--format=s16le",
                                 "--file-format=wav", os.path.join(work, "parecord.wav")])
    time.sleep(1.0)
    idle_start = cpu_seconds(app.pid)
    time.sleep(5.0)
    idle = cpu_seconds(app.pid) - idle_start
    rss_idle = rss_kib(app.pid)

    click(win, 103, 112, 77, 27)  # 开始录制
    deadline = time.monotonic() + 5
    while not recordings(data):
        assert time.monotonic() < deadline, "the recording did not start"
        time.sleep(0.02)
    started = time.monotonic()
    app_start, rec_start = cpu_seconds(app.pid), cpu_seconds(parecord.pid)
    time.sleep(10 - (time.monotonic() - started))
    rss_10 = rss_kib(app.pid)
    time.sleep(seconds - (time.monotonic() - started))
    elapsed = time.monotonic() - started
    app_cpu = cpu_seconds(app.pid) - app_start
    rec_cpu = cpu_seconds(parecord.pid) - rec_start
    rss_end = rss_kib(app.pid)
    size = os.path.getsize(os.path.join(data, recordings(data)[0]))

    print(f"program idle before recording: {100 * idle / 5.0:.3f}% of one core, RSS {rss_idle} KiB")
    print(f"recording {elapsed:.1f} s of 44100 Hz stereo 16-bit ({size // 1024} KiB on disk)")
    print(f"program:   {app_cpu:.2f} s CPU = {100 * app_cpu / elapsed:.3f}% of one core")
    print(f"parecord:  {rec_cpu:.2f} s CPU = {100 * rec_cpu / elapsed:.3f}% of one core")
    print(f"ratio program/parecord: {app_cpu / rec_cpu:.2f}" if rec_cpu > 0 else "ratio: parecord used no measurable CPU")
    print(f"RSS after 10 s: {rss_10} KiB, after {seconds} s: {rss_end} KiB, growth {rss_end - rss_10} KiB")
finally:
    if parecord is not None:
        parecord.terminate()
        parecord.wait()
    xwin.close(xwin.wait_for_window("Velmorav1.0"))
    try:
        app.wait(timeout=5)
    except subprocess.TimeoutExpired:
        app.kill()
    shutil.rmtree(work, ignore_errors=True)
