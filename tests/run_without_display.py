"""scripts/run.sh without a display says so in one line, with what to do, and stops before it
installs or builds anything; a platform chosen with QT_QPA_PLATFORM needs no display."""

import os
import subprocess
import sys
import tempfile

run_sh = sys.argv[1]
folder = tempfile.mkdtemp(prefix="velmora-run-", dir=os.environ.get("TMPDIR"))
called = os.path.join(folder, "called")
# Stand-ins that note each call and fail, so that a run past the check neither installs nor
# builds.
stubs = os.path.join(folder, "bin")
os.mkdir(stubs)
for tool in ("cmake", "apt-get", "sudo", "dpkg-query", "ninja"):
    path = os.path.join(stubs, tool)
    with open(path, "w") as f:
        f.write(f"#!/bin/sh\necho {tool} >>'{called}'\nexit 1\n")
    os.chmod(path, 0o755)

failures = []
for name, extra, expect_check in [("no display", {}, True),
                                  ("QT_QPA_PLATFORM=offscreen", {"QT_QPA_PLATFORM": "offscreen"},
                                   False)]:
    if os.path.exists(called):
        os.remove(called)
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env.update(extra, PATH=stubs + os.pathsep + env.get("PATH", "/usr/bin:/bin"))
    run = subprocess.run(["bash", run_sh], env=env, capture_output=True, text=True, timeout=60)
    tools = open(called).read().split() if os.path.exists(called) else []
    lines = run.stderr.splitlines()
    print(f"{name}: exit code {run.returncode}, stderr {lines[:2]}, tools called {tools}")
    if expect_check:
        if run.returncode == 0 or len(lines) != 1 or "DISPLAY" not in lines[0] or tools:
            failures.append(f"{name}: not one line before any tool ran")
    elif not tools:
        failures.append(f"{name}: stopped before the build")

if failures:
    sys.exit("\n".join(failures))
