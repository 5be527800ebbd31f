"""What a process costs, read from /proc, for the benchmark scripts."""

import os

SERVERS = {"pulseaudio", "pipewire", "pipewire-pulse", "wireplumber"}


def tasks(pid):
    try:
        return os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return []


def cpu_and_wakeups(pid):
    """CPU seconds of every thread of the process (the scheduler's own count, in ns), and how
    often its threads went to sleep and were woken (voluntary context switches)."""
    cpu, wakeups = 0.0, 0
    for tid in tasks(pid):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                cpu += int(f.read().split()[0]) / 1e9
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        wakeups += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return cpu, wakeups


def wakeups_by_thread(pid):
    """Voluntary context switches of each thread, by the thread's name (the main thread's is the
    program's); threads of one name add up."""
    counts = {}
    for tid in tasks(pid):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = "main" if tid == str(pid) else f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        counts[name] = counts.get(name, 0) + int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return counts


def main_thread_cpu(pid):
    with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def sound_server_pids():
    """The sound server's processes that serve this run: those whose XDG_RUNTIME_DIR is ours
    (scripts/with-services.sh gives each run its own), not another run's on the same machine."""
    ours = os.environ.get("XDG_RUNTIME_DIR", "").encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as f:
                if f.read().strip() not in SERVERS:
                    continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                environment = f.read().split(b"\0")
        except (FileNotFoundError, PermissionError, ProcessLookupError):
            continue
        if b"XDG_RUNTIME_DIR=" + ours in environment:
            found.append(int(entry))
    return found
