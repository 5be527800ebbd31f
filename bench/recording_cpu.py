"""CPU and wake-ups of recording 44100 Hz stereo 16-bit, client beside client on one server and
one input: the whole program with its window shown, the same with its window unmapped (so that
nothing on it is drawn, as when minimized), the recorder alone (bench/recorder's driver),
parecord, and arecord through ALSA's pulse plugin. Every client records alone, in turn, for
SECONDS after it has settled; the figures are the median of ROUNDS such rounds. Run by
bench/recording_cpu.sh under scripts/with-services.sh.

    python3 bench/recording_cpu.py PROGRAM DRIVER SETUP [SECONDS] [ROUNDS]

SETUP is "monitor" (the default input: a null sink's monitor, fed in real time) or "null-source"
(module-null-source, a source that follows the latency its clients ask for, as an ALSA input
does), or "both": the program with its window shown and then unmapped, recording the default
input alone and then both sides (the default input and what the computer plays, a tone played into the default
output meanwhile, mixed), with the ratio of the two. With BASELINE=PROGRAM in the environment,
an earlier build of the program is measured beside this one, shown and unmapped.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
import xwin  # noqa: E402
import wavhead  # noqa: E402
from procstat import cpu_and_wakeups, main_thread_cpu, rss_kib, wakeups_by_thread  # noqa: E402

program, driver, setup = sys.argv[1:4]
seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 60.0
rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 3
SETTLE = 3.0  # seconds between the start of a recording and the measurement
TITLE = "Velmorav1.0"


def pactl(*args):
    return subprocess.run(["pactl", *args], check=True, capture_output=True, text=True).stdout.strip()


def has_audio(path):
    return wavhead.audio_bytes(path) > 0


def recordings(folder):
    if not os.path.isdir(folder):
        return []
    return [os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".wav")]


def measure(pid, started, extra=None):
    """Waits until the recording has settled, then measures for `seconds`."""
    time.sleep(max(0.0, started + SETTLE - time.monotonic()))
    cpu0, wake0 = cpu_and_wakeups(pid)
    main0 = main_thread_cpu(pid)
    threads0 = wakeups_by_thread(pid)
    t0 = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - t0
    cpu1, wake1 = cpu_and_wakeups(pid)
    threads1 = wakeups_by_thread(pid)
    result = {"cpu": (cpu1 - cpu0) * 60 / elapsed, "wakeups": (wake1 - wake0) / elapsed,
              "main": (main_thread_cpu(pid) - main0) * 60 / elapsed, "rss": rss_kib(pid)}
    for name, count in threads1.items():
        result["thread " + name] = (count - threads0.get(name, 0)) / elapsed
    if extra:
        extra(result)
    return result


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def run_window(work, unmapped, both=False, program=program):
    home = tempfile.mkdtemp(prefix="home-", dir=work)
    if both:  # the input chooser's choice, as the program keeps it
        os.makedirs(os.path.join(home, ".config", "velmora"))
        with open(os.path.join(home, ".config", "velmora", "input.conf"), "w") as f:
            f.write("[input]\nkind=both\ndevice=\ndescription=\n")
    env = dict(os.environ, HOME=home, TMPDIR=home, QT_QPA_PLATFORM="xcb")
    for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        env.pop(name, None)
    data = os.path.join(home, ".local", "share", "velmora")
    proc = subprocess.Popen([program], cwd=home, env=env)
    try:
        win = xwin.window_of(proc.pid, TITLE)
        time.sleep(1.0)
        left, top = xwin.position(win)

        def click(x, y, width, height):
            xwin.xdotool("mousemove", left + x + width // 2, top + y + height // 2)
            time.sleep(0.05)
            xwin.xdotool("click", "1")

        click(10, 66, 80, 20)  # 组合框_线路数: open the list and choose 立体声
        time.sleep(0.3)
        xwin.xdotool("key", "Down")
        xwin.xdotool("key", "Return")
        time.sleep(0.3)
        click(103, 112, 77, 27)  # 开始录制
        xwin.wait_until(lambda: any(has_audio(p) for p in recordings(data)), timeout=6,
                        what="the recording to start")
        started = time.monotonic()
        if unmapped:
            xwin.xdotool("windowunmap", "--sync", win.id)
        result = measure(proc.pid, started)
        if unmapped:
            xwin.xdotool("windowmap", "--sync", win.id)
        xwin.close(win)
        proc.wait(timeout=10)
        return result
    finally:
        stop(proc)


def run_command(work, command, output):
    proc = subprocess.Popen(command, cwd=work, stdout=subprocess.DEVNULL)
    try:
        xwin.wait_until(lambda: has_audio(output), timeout=6, what=f"{command[0]} to record")
        return measure(proc.pid, time.monotonic())
    finally:
        stop(proc)


def run_recorder(work):
    """The driver names its file after its pid: whichever new file it made."""
    before = set(os.listdir(work))
    proc = subprocess.Popen([driver, "record", str(int(seconds + SETTLE + 30)), work],
                            stdout=subprocess.DEVNULL)
    try:
        def made():
            new = [n for n in set(os.listdir(work)) - before if n.endswith(".wav")]
            return new and has_audio(os.path.join(work, new[0]))
        xwin.wait_until(made, timeout=6, what="the recorder to record")
        return measure(proc.pid, time.monotonic())
    finally:
        stop(proc)


def clients(work):
    out = lambda name: os.path.join(work, name)  # noqa: E731
    if setup == "both":
        return [("window", lambda: run_window(work, False)),
                ("both sides", lambda: run_window(work, False, both=True)),
                ("window, unmapped", lambda: run_window(work, True)),
                ("both sides, unmapped", lambda: run_window(work, True, both=True))]
    baseline = os.environ.get("BASELINE")  # an earlier build of the program, beside this one
    earlier = [("baseline window", lambda: run_window(work, False, program=baseline)),
               ("baseline window, unmapped", lambda: run_window(work, True, program=baseline))
               ] if baseline else []
    return [
        ("window", lambda: run_window(work, False)),
        ("window, unmapped", lambda: run_window(work, True)),
        *earlier,
        ("recorder alone", lambda: run_recorder(work)),
        ("parecord", lambda: run_command(
            work, ["parecord", "--rate=44100", "--channels=2", "--format=s16le",
                   "--file-format=wav", out("parecord.wav")], out("parecord.wav"))),
        ("arecord -D pulse", lambda: run_command(
            work, ["arecord", "-q", "-D", "pulse", "-f", "S16_LE", "-r", "44100", "-c", "2",
                   "-t", "wav", out("arecord.wav")], out("arecord.wav"))),
    ]


def main():
    if setup == "null-source":
        module = pactl("load-module", "module-null-source", "source_name=velmora_null")
        pactl("set-default-source", "velmora_null")
        described = "module-null-source"
    else:
        module = None
        described = f"a null sink's monitor ({pactl('get-default-source')})"
    player = None
    if setup == "both":
        described += f", and what plays into {pactl('get-default-sink')}"
        player = subprocess.Popen(
            ["bash", "-c", "sox -q -n -r 44100 -c 2 -b 16 -e signed -t raw - synth 100000 sine 1000 "
             "vol 0.5 | pacat --latency-msec=50 --rate=44100 --channels=2 --format=s16le"],
            start_new_session=True)
    info = dict(line.split(": ", 1) for line in pactl("info").splitlines() if ": " in line)
    server = f"{info.get('Server Name', '?')} {info.get('Server Version', '?')}"
    print(f"set-up: {server}, input {described}; {seconds:.0f} s a client, median of {rounds}",
          flush=True)
    work = tempfile.mkdtemp(prefix="velmora-cpu-")
    results = {}
    try:
        for r in range(rounds):
            for name, run in clients(work):
                proc_result = run()
                results.setdefault(name, []).append(proc_result)
                print(f"  round {r + 1}: {name}: {proc_result['cpu']:.4f} s/min, "
                      f"{proc_result['wakeups']:.1f} wake-ups/s", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if player:
            os.killpg(player.pid, 15)
            player.wait()
        if module:
            pactl("unload-module", module)
    med = {name: {k: statistics.median(r.get(k, 0.0) for r in rs)
                  for k in sorted({k for r in rs for k in r})}
           for name, rs in results.items()}
    print(f"{'client':<20} {'CPU s/min':>10} {'wake-ups/s':>11}  main thread s/min, RSS")
    for name, m in med.items():
        line = f"{name:<20} {m['cpu']:>10.4f} {m['wakeups']:>11.1f}"
        if name.startswith(("window", "both", "baseline")):
            line += f"  {m['main']:.4f}, {m['rss']:.0f} KiB"
            # The wake-ups of each thread, from /proc/PID/task/*/status.
            line += "; wake-ups/s by thread: " + ", ".join(
                f"{k[7:]} {v:.1f}" for k, v in m.items() if k.startswith("thread ") and v >= 0.05)
        print(line)

    def ratio(a, b):
        return f"{med[a]['cpu'] / med[b]['cpu']:.2f}" if med[b]["cpu"] > 0 else "n/a"

    if setup == "both":
        print(f"ratios: both sides / one input, shown {ratio('both sides', 'window')}, "
              f"unmapped {ratio('both sides, unmapped', 'window, unmapped')}", flush=True)
        return
    print("ratios: " + ", ".join(
        f"{a} / {b} {ratio(a, b)}"
        for a, b in [("window", "parecord"), ("window", "arecord -D pulse"),
                     ("window, unmapped", "parecord"), ("window, unmapped", "arecord -D pulse"),
                     ("recorder alone", "parecord")]), flush=True)
    if "baseline window" in med:
        print(f"against the baseline: window {ratio('window', 'baseline window')}, unmapped "
              f"{ratio('window, unmapped', 'baseline window, unmapped')}", flush=True)


main()
