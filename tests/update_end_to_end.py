"""The built program's update check from outside, on a real X server and a real HTTP server.

The program asks its update host for the version file through the proxy named in http_proxy,
which this test serves on an ephemeral port of 127.0.0.1, so the program runs exactly as built.
  1. The window shows while the version file is still held back; once it is served with
     "1.2|http://127.0.0.1:PORT/page|" the announcement appears, and only after OK is the
     browser (BROWSER, a script that records its argument) asked to open that address.
  2. Closing the main window while the announcement is open exits 0 and opens no browser.
  3. With a server that never answers, or none at all, the window shows, nothing is announced,
     and closing the window exits 0, as does SIGTERM, SIGINT or SIGHUP while the request
     hangs; each says how soon.
usage: update_end_to_end.py PROGRAM UPDATE_HOST
Exits with 77 (skipped) when the update host is not plain http.
"""

import contextlib
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
import xwin  # noqa: E402
from Xlib import X, display  # noqa: E402

xwin.private_display()

# CTest reports this exit code as a skip (SKIP_RETURN_CODE), not as a pass.
SKIPPED = 77

binary, host = sys.argv[1], sys.argv[2].rstrip("/")
if not host.startswith("http://"):
    print(f"update host {host} is not plain http: cannot be served through the test's proxy")
    sys.exit(SKIPPED)


class UpdateServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.requests = []  # request targets, in order
        self.asked = threading.Event()
        self.release = threading.Event()  # set to serve the body; never set, the server hangs
        self.body = b""
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def port(self):
        return self.server_address[1]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.requests.append(self.path)
        self.server.asked.set()
        self.server.release.wait()
        self.send_response(200)
        self.send_header("Content-Length", str(len(self.server.body)))
        self.end_headers()
        self.wfile.write(self.server.body)


_pid_atom = None


def windows_of(pid, title):
    """The program's mapped top-level windows titled `title` (other tests share the X server)."""
    global _pid_atom
    if _pid_atom is None:
        _pid_atom = display.Display().intern_atom("_NET_WM_PID")
    found = []
    for win in xwin.windows_named(title):
        try:
            prop = win.get_full_property(_pid_atom, X.AnyPropertyType)
        except Exception:
            continue
        if prop is not None and len(prop.value) and prop.value[0] == pid:
            found.append(win)
    return found


def wait_for(what, condition, timeout=10.0):
    return xwin.wait_until(condition, timeout, what)


def start(proxy_port, tmp):
    browser = os.path.join(tmp, "browser")
    with open(browser, "w") as script:
        script.write('#!/bin/sh\nprintf "%s\\n" "$@" >> "$0.opened"\n')
    os.chmod(browser, 0o755)
    home = os.path.join(tmp, "home")
    os.mkdir(home)
    env = {k: v for k, v in os.environ.items()
           if "proxy" not in k.lower() and k not in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                                                      "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID")}
    env.update(
        http_proxy=f"http://127.0.0.1:{proxy_port}",
        BROWSER=browser,
        # No desktop's settings pick another browser than BROWSER.
        HOME=home, XDG_CONFIG_HOME=home, XDG_DATA_HOME=home, XDG_CONFIG_DIRS=home,
        XDG_DATA_DIRS=home, QT_QPA_PLATFORM="xcb", TMPDIR=tmp)
    proc = subprocess.Popen([binary], cwd=tmp, env=env)
    return proc, browser + ".opened"


def announcement_then_browser():
    server = UpdateServer()
    page = f"http://127.0.0.1:{server.port}/page"
    server.body = f"1.2|{page}|".encode()
    with contextlib.nullcontext(tempfile.mkdtemp(prefix="velmora-update-")) as tmp:
        proc, opened = start(server.port, tmp)
        try:
            main = wait_for("main window", lambda: windows_of(proc.pid, "Velmorav1.0"))[0]
            assert server.asked.wait(10), "the version file was never asked for"
            assert server.requests == [f"{host}/tamsik/1.txt"], f"asked for {server.requests}"
            assert not windows_of(proc.pid, "新版本"), "announced before the file was served"

            server.release.set()
            box = wait_for("announcement", lambda: windows_of(proc.pid, "新版本"))[0]
            time.sleep(0.3)
            assert not os.path.exists(opened), "browser started while the box is still open"

            # OK is the box's default button: Return presses it once the box has the focus.
            def press_ok():
                if not windows_of(proc.pid, "新版本"):
                    return True
                subprocess.run(["xdotool", "windowfocus", "--sync", str(box.id)], check=False)
                subprocess.run(["xdotool", "key", "Return"], check=True)
                time.sleep(0.3)
                return False
            wait_for("box closed by OK", press_ok)
            wait_for("browser asked", lambda: os.path.exists(opened))
            time.sleep(0.2)
            with open(opened) as f:
                assert f.read() == page + "\n", f"browser asked for {open(opened).read()!r}"
            elapsed = xwin.close_and_wait(proc, main)
            print(f"announced, browser opened {page}, exit 0 after {elapsed * 1000:.0f} ms")
        finally:
            if proc.poll() is None:
                proc.kill()


def closed_with_the_box_open():
    server = UpdateServer()
    server.body = f"1.2|http://127.0.0.1:{server.port}/page|".encode()
    server.release.set()
    with contextlib.nullcontext(tempfile.mkdtemp(prefix="velmora-update-")) as tmp:
        proc, opened = start(server.port, tmp)
        try:
            main = wait_for("main window", lambda: windows_of(proc.pid, "Velmorav1.0"))[0]
            wait_for("announcement", lambda: windows_of(proc.pid, "新版本"))
            elapsed = xwin.close_and_wait(proc, main)
            time.sleep(1.0)  # a browser started on the way out would have written by now
            assert not os.path.exists(opened), "closing the window opened the browser"
            print(f"closed with the announcement open: no browser, exit 0 after "
                  f"{elapsed * 1000:.0f} ms")
        finally:
            if proc.poll() is None:
                proc.kill()


def signalled_while_hanging(signum):
    server = UpdateServer()  # never released
    with contextlib.nullcontext(tempfile.mkdtemp(prefix="velmora-update-")) as tmp:
        proc, _ = start(server.port, tmp)
        try:
            wait_for("main window", lambda: windows_of(proc.pid, "Velmorav1.0"))
            assert server.asked.wait(10), "the version file was never asked for"
            elapsed = xwin.signal_and_wait(proc, signum)
            name = signal.Signals(signum).name
            print(f"{name} while the request hangs: exit 0 after {elapsed * 1000:.0f} ms")
        finally:
            if proc.poll() is None:
                proc.kill()


def no_answer(what, port, asked=None):
    with contextlib.nullcontext(tempfile.mkdtemp(prefix="velmora-update-")) as tmp:
        proc, opened = start(port, tmp)
        try:
            main = wait_for("main window", lambda: windows_of(proc.pid, "Velmorav1.0"))[0]
            if asked is not None:
                assert asked.wait(10), "the version file was never asked for"
            time.sleep(0.5)
            assert not windows_of(proc.pid, "新版本"), "announced without a version file"
            elapsed = xwin.close_and_wait(proc, main)
            assert not os.path.exists(opened)
            print(f"{what}: exit 0 after {elapsed * 1000:.0f} ms")
        finally:
            if proc.poll() is None:
                proc.kill()


def closed_port():
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    port = sock.getsockname()[1]
    sock.close()
    return port


announcement_then_browser()
closed_with_the_box_open()
for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signalled_while_hanging(signum)
hanging = UpdateServer()  # never released
no_answer("request hanging", hanging.port, hanging.asked)
no_answer("connection refused", closed_port())
