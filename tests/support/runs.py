"""The built program's runs in a Python window test: a private home whose data folder holds the
recordings, each start of the program on the private X server, and, when the test ends, every
program it started still running killed and the accessibility bus stopped.

    runs = Runs(sys.argv[1])
    proc, win = runs.start()
    runs.recordings()
"""

import atexit
import glob
import os
import subprocess
import tempfile
import time

import a11y
import xwin

TITLE = "Velmorav1.0"


class Runs:
    def __init__(self, program, **env):
        self.program = program
        self.home = tempfile.mkdtemp(prefix="velmora-home-")
        self.data = os.path.join(self.home, ".local", "share", "velmora")
        self.env = dict(os.environ, HOME=self.home, QT_QPA_PLATFORM="xcb", **env)
        self.env.pop("XDG_DATA_HOME", None)
        self.started = []
        atexit.register(self.clean_up)

    def clean_up(self):
        for proc in self.started:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        a11y.stop_bus()

    def recordings(self):
        """The recordings in the data folder, by name."""
        return sorted(glob.glob(os.path.join(self.data, "*.wav")))

    def start(self, settle=0.0):
        """Starts the program and waits for its window; then `settle` seconds, where a click
        while the window still settles can get lost. Returns the process and the window."""
        proc = subprocess.Popen([self.program], cwd=self.home, env=self.env)
        self.started.append(proc)
        win = xwin.window_of(proc.pid, TITLE)
        time.sleep(settle)
        return proc, win
