"""The two ways of showing the input's level while recording 44100 Hz stereo 16-bit, beside
recording without levels: peaks from the recorder's own deliveries with fragments small enough
for a meter, or a second record stream of the server's peaks (PA_STREAM_PEAK_DETECT). For each,
the CPU of the program and of the sound server, in s/min, and the program's wake-ups a second,
as the median of ROUNDS rounds of SECONDS in which every way ran in turn; then how long a tone
took to show in the levels, over a pipe source the driver feeds itself. Run by bench/levels.sh
under scripts/with-services.sh.

    python3 bench/levels.py DRIVER SETUP [SECONDS] [ROUNDS]

SETUP is "monitor" (the default input, a null sink's monitor) or "null-source"
(module-null-source, which delivers as its clients ask).
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from procstat import cpu_and_wakeups, sound_server_pids

driver, setup = sys.argv[1:3]
seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
SETTLE = 3.0
WAYS = ["none", "deliveries", "peak-detect"]


def pactl(*args):
    return subprocess.run(["pactl", *args], check=True, capture_output=True, text=True).stdout.strip()


def server_cpu():
    return sum(cpu_and_wakeups(pid)[0] for pid in sound_server_pids())


def one(way, work):
    proc = subprocess.Popen([driver, way, str(int(seconds + SETTLE + 10)), work],
                            stdout=subprocess.DEVNULL)
    try:
        time.sleep(SETTLE)
        cpu0, wake0 = cpu_and_wakeups(proc.pid)
        server0 = server_cpu()
        t0 = time.monotonic()
        time.sleep(seconds)
        elapsed = time.monotonic() - t0
        cpu1, wake1 = cpu_and_wakeups(proc.pid)
        server1 = server_cpu()
        return {"cpu": (cpu1 - cpu0) * 60 / elapsed, "wakeups": (wake1 - wake0) / elapsed,
                "server": (server1 - server0) * 60 / elapsed}
    finally:
        proc.terminate()
        proc.wait()


def latencies(way, work):
    """Milliseconds from each tone written into the pipe source to its level shown."""
    fifo = os.path.join(work, "probe.fifo")
    module = pactl("load-module", "module-pipe-source", f"file={fifo}", "source_name=velmora_probe",
                   "format=s16le", "rate=48000", "channels=1")
    previous = pactl("get-default-source")
    try:
        pactl("set-default-source", "velmora_probe")
        out = subprocess.run([driver, way, "12", work, "latency", fifo], check=True,
                             capture_output=True, text=True, timeout=60).stdout
    finally:
        pactl("set-default-source", previous)
        pactl("unload-module", module)
    # The first tones come while the recording starts; they time the start, not the levels.
    return [float(line.split("=")[1]) for line in out.splitlines()
            if line.startswith("latency_ms=")][2:]


def main():
    info = dict(line.split(": ", 1) for line in pactl("info").splitlines() if ": " in line)
    module = None
    if setup == "null-source":
        module = pactl("load-module", "module-null-source", "source_name=velmora_null")
        pactl("set-default-source", "velmora_null")
    print(f"set-up: {info.get('Server Name', '?')} {info.get('Server Version', '?')}, input "
          f"{pactl('get-default-source')}; {seconds:.0f} s a way, median of {rounds}", flush=True)
    work = tempfile.mkdtemp(prefix="velmora-levels-")
    results = {}
    try:
        for r in range(rounds):
            for way in WAYS:
                result = one(way, work)
                results.setdefault(way, []).append(result)
                print(f"  round {r + 1}: {way}: program {result['cpu']:.4f} s/min, "
                      f"{result['wakeups']:.1f} wake-ups/s, server {result['server']:.4f} s/min",
                      flush=True)
        med = {way: {k: statistics.median(r[k] for r in rs) for k in rs[0]}
               for way, rs in results.items()}
        print(f"{'levels':<14} {'program s/min':>13} {'wake-ups/s':>11} {'server s/min':>13} "
              f"{'both s/min':>11}")
        for way, m in med.items():
            print(f"{way:<14} {m['cpu']:>13.4f} {m['wakeups']:>11.1f} {m['server']:>13.4f} "
                  f"{m['cpu'] + m['server']:>11.4f}")
        base = med["none"]["cpu"] + med["none"]["server"]
        for way in WAYS[1:]:
            both = med[way]["cpu"] + med[way]["server"]
            print(f"{way}: adds {both - base:.4f} s/min to recording (program and server), "
                  f"{both / base:.2f}x")
        for way in WAYS[1:]:
            shown = latencies(way, work)
            if shown:
                print(f"{way}: a tone shows in the levels after median "
                      f"{statistics.median(shown):.1f} ms, max {max(shown):.1f} ms "
                      f"({len(shown)} tones)", flush=True)
            else:
                print(f"{way}: no tone showed in the levels", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if module:
            pactl("unload-module", module)


main()
