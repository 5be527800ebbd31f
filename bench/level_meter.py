"""What the running level meter costs: the program records 44100 Hz stereo 16-bit from an input
whose level changes every 50 ms, in rounds of two phases, its window shown (the meter runs) and
unmapped (the meter stops, as when minimized). In the same run, and over the same phases,
parecord records the same input, and a bare widget of the meter's size repainted 20 times a
second runs beside one that is never repainted. Run by bench/level_meter.sh under
scripts/with-services.sh.

    python3 bench/level_meter.py PROGRAM BARE_METER [SECONDS_PER_PHASE] [ROUNDS]

Prints CPU in s/min over all rounds (with the lowest and highest round) and the program's
wake-ups a second, and the ratio of what the meter adds to what the bare widget adds.
"""

import glob
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
import xwin  # noqa: E402

program, bare = sys.argv[1], sys.argv[2]
seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 30
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
TICKS = os.sysconf("SC_CLK_TCK")
RATE, STEP = 44100, 0.05
SINK = "velmora_meter_bench"
HEADER = 80  # the longest header the recorder writes; more is audio
WIDTH, HEIGHT = 64, 12  # the meter's size, and the bare widget's
CHANNELS = (10, 66, 80, 20)  # 组合框_线路数
RECORD = (103, 112, 77, 27)  # 按钮_录制


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def wake_ups(pid):
    """Context switches of all the process's threads: each is a wake-up or a preemption."""
    total = 0
    for status in glob.glob(f"/proc/{pid}/task/*/status"):
        try:
            with open(status) as f:
                total += sum(int(line.split()[1]) for line in f if "ctxt_switches" in line)
        except FileNotFoundError:  # a thread that ended
            pass
    return total


def pattern():
    """Two seconds of a 440 Hz stereo tone whose level changes every 50 ms, never twice alike."""
    levels = [-40, -6, -24, -3, -30, -12, -18, -9]
    frames = []
    for step in range(40):
        amplitude = 32767 * 10 ** (levels[step % len(levels)] / 20)
        for n in range(int(RATE * STEP)):
            sample = int(amplitude * math.sin(2 * math.pi * 440 * (step * RATE * STEP + n) / RATE))
            frames.append(struct.pack("<hh", sample, sample))
    return b"".join(frames)


def feed(sound):
    """Plays `sound` into the sink in a loop, in real time, for as long as the bench runs."""
    player = subprocess.Popen(["pacat", "--latency-msec=50", "-d", SINK, f"--rate={RATE}",
                               "--channels=2", "--format=s16le"], stdin=subprocess.PIPE)

    def loop():
        try:
            while True:
                player.stdin.write(sound)
        except (BrokenPipeError, ValueError):
            pass

    threading.Thread(target=loop, daemon=True).start()
    return player


def pactl(*args):
    return subprocess.run(["pactl", *args], check=True, capture_output=True, text=True).stdout


def recordings(folder):
    if not os.path.isdir(folder):
        return []
    return [name for name in os.listdir(folder)
            if name.endswith(".wav") and os.path.getsize(os.path.join(folder, name)) > HEADER]


def click(win, control):
    xwin.click(win, control)
    time.sleep(0.3)


module = pactl("load-module", "module-null-sink", f"sink_name={SINK}", "channels=2",
               f"sink_properties=device.description={SINK}").strip()
work = tempfile.mkdtemp(prefix="velmora-meter-bench-")
home = os.path.join(work, "home")
os.mkdir(home)
data = os.path.join(home, ".local", "share", "velmora")
env = dict(os.environ, HOME=home, TMPDIR=home, QT_QPA_PLATFORM="xcb", PULSE_SOURCE=SINK + ".monitor")
for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
    env.pop(name, None)
processes = []
try:
    processes.append(feed(pattern()))
    app = subprocess.Popen([program], cwd=work, env=env)
    processes.append(app)
    repainted = subprocess.Popen([bare, "20"], env=env)
    still = subprocess.Popen([bare, "0"], env=env)
    processes += [repainted, still]
    win = xwin.window_of(app.pid, "Velmorav1.0")
    for x, process in ((300, repainted), (400, still)):  # apart, so neither covers the other
        xwin.xdotool("windowmove", xwin.window_of(process.pid, "velmora bare meter").id, x, 50)
    time.sleep(1.0)
    click(win, CHANNELS)  # 立体声
    xwin.xdotool("key", "Down")
    xwin.xdotool("key", "Return")
    time.sleep(0.3)
    parecord = subprocess.Popen(["parecord", "-d", SINK + ".monitor", f"--rate={RATE}",
                                 "--channels=2", "--format=s16le", "--file-format=wav",
                                 os.path.join(work, "parecord.wav")])
    processes.append(parecord)
    click(win, RECORD)
    xwin.wait_until(lambda: recordings(data), timeout=5, what="the recording")
    time.sleep(2.0)

    # Per phase: elapsed seconds, then CPU seconds of each watched process, then the program's
    # context switches, each a list over the rounds.
    watched = (app, parecord, repainted, still)
    measured = {"running": [], "stopped": []}
    for _ in range(rounds):
        for phase in ("running", "stopped"):
            xwin.xdotool("windowmap" if phase == "running" else "windowunmap", win.id)
            time.sleep(1.0)
            cpu = [cpu_seconds(p.pid) for p in watched]
            woken = wake_ups(app.pid)
            started = time.monotonic()
            time.sleep(seconds)
            elapsed = time.monotonic() - started
            measured[phase].append([elapsed] + [cpu_seconds(p.pid) - c for p, c in zip(watched, cpu)]
                                   + [wake_ups(app.pid) - woken])
    xwin.xdotool("windowmap", win.id)
    assert app.poll() is None and len(recordings(data)) == 1, "the recording did not run throughout"
finally:
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
    pactl("unload-module", module)
    shutil.rmtree(work, ignore_errors=True)


def per_minute(phase, column):
    """Over all rounds of the phase (the CPU clock counts in hundredths of a second), and the
    lowest and highest round."""
    rows = measured[phase]
    total = sum(row[column] for row in rows) * 60 / sum(row[0] for row in rows)
    each = [row[column] * 60 / row[0] for row in rows]
    return total, min(each), max(each)


def per_second(phase, column):
    rows = measured[phase]
    return sum(row[column] for row in rows) / sum(row[0] for row in rows)


def shown(figures):
    total, low, high = figures
    return f"{total:.3f} s/min (rounds {low:.3f} to {high:.3f})"


running, stopped = per_minute("running", 1), per_minute("stopped", 1)
record = per_minute("running", 2)
bare_running, bare_still = per_minute("running", 3), per_minute("running", 4)
meter, widget = running[0] - stopped[0], bare_running[0] - bare_still[0]
server = os.environ.get("VELMORA_SOUND_SERVER", "pulseaudio")
print(f"{server}: 44100 Hz stereo 16-bit from an input changing level every 50 ms; "
      f"{rounds} rounds of {seconds:.0f} s a phase")
print(f"  program, window shown, meter running:    {shown(running)}, "
      f"{per_second('running', 5):.1f} wake-ups/s")
print(f"  program, window unmapped, meter stopped: {shown(stopped)}, "
      f"{per_second('stopped', 5):.1f} wake-ups/s")
print(f"  parecord beside it, meter running:       {shown(record)}")
print(f"  parecord beside it, meter stopped:       {shown(per_minute('stopped', 2))}")
print(f"  bare {WIDTH}x{HEIGHT} widget repainted 20 times a second: {shown(bare_running)}; "
      f"never repainted: {shown(bare_still)}")
if record[0] > 0:
    print(f"  ratios: running/parecord {running[0] / record[0]:.2f}, "
          f"stopped/parecord {stopped[0] / record[0]:.2f}")
if widget > 0:
    print(f"  the meter adds {meter:.3f} s/min, the bare widget {widget:.3f} s/min: "
          f"meter/bare {meter / widget:.2f} (bar: at most 1.2)")
else:
    print(f"  the meter adds {meter:.3f} s/min; the bare widget added no measurable CPU")
