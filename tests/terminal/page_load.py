#!/usr/bin/env python3
"""page_load.py TERMINAL ZEL-UI viewers|crowd SECONDS - zel-terminal's page under load.

  viewers  16 pages at 4x on an 800x600 screen redrawn every 100 ms, while
           a key is pressed every 100 ms and a browser fetches the page
           every 250 ms; the key press is timed with no viewers first.
  crowd    200 pages at mixed zooms (1x to 4x) and 8 event streams, while
           a browser fetches the page every second: 503s, failed fetches of
           the page in each 10 s window, and streams the server ended.

Starts zel-terminal on a free loopback port in IPC and network namespaces
of its own (where it may), loads it for SECONDS, prints the figures and
stops the server by its process id. Every client is bounded in count and
time. The hostile HTTP test imports it for a short run of the first table.
"""
import ctypes
import http.client
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import threading
import time


def end_with_parent():
    """The server ends with the caller, however the caller ends."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def start(terminal, geometry="800x600"):
    """(process, port) of a zel-terminal on a free loopback port."""
    proc = subprocess.Popen([terminal, "--listen", "127.0.0.1:0", "--geometry", geometry, "--force", "--quiet"],
                            stdout=subprocess.PIPE, text=True, preexec_fn=end_with_parent)
    match = re.search(r"open http://127\.0\.0\.1:(\d+)/", proc.stdout.readline())
    if not match:
        proc.kill()
        proc.wait()
        raise RuntimeError("zel-terminal did not say where it listens")
    return proc, int(match.group(1))


class Load:
    """Clients of one server; each runs until stop() or its own end."""

    def __init__(self, port, zel_ui):
        self.port, self.zel_ui = port, zel_ui
        self.stopping = threading.Event()
        self.threads = []
        self.lock = threading.Lock()
        self.times = {}      # what -> [ms, ...]
        self.statuses = {}   # what -> {status: count}
        self.page_fails = {}  # 10 s window -> failed fetches of the page
        self.started = time.monotonic()

    def note(self, what, status, ms):
        with self.lock:
            self.statuses.setdefault(what, {}).setdefault(status, 0)
            self.statuses[what][status] += 1
            if status == 200:
                self.times.setdefault(what, []).append(ms)

    def connection(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=15)

    def timed(self, conn, method, path, body=None):
        """(status, ms) of one request on @p conn; status 0 when it failed.
        A connection the server closed while idle is opened anew and the
        request sent again, once, as browsers do."""
        headers = {"Host": "127.0.0.1:%d" % self.port}
        if body is not None:
            headers["Content-Type"] = "application/json"
        t0 = time.monotonic()
        for again in (False, True):
            reused = conn.sock is not None
            try:
                conn.request(method, path, body=body, headers=headers)
                res = conn.getresponse()
                res.read()
                if res.getheader("Connection", "").lower() == "close":
                    conn.close()
                return res.status, (time.monotonic() - t0) * 1000
            except (OSError, http.client.HTTPException):
                conn.close()
                if again or not reused:
                    return 0, (time.monotonic() - t0) * 1000

    def spawn(self, work, *args):
        t = threading.Thread(target=work, args=args, daemon=True)
        t.start()
        self.threads.append(t)

    def every(self, period, what, method, path, body=None, fresh=False):
        """A client that sends a request every @p period seconds, on a
        connection it keeps (a new one each time when @p fresh)."""
        def run():
            conn = self.connection()
            while not self.stopping.is_set():
                next_at = time.monotonic() + period
                if fresh:
                    conn = self.connection()
                status, ms = self.timed(conn, method, path, body)
                self.note(what, status, ms)
                if what == "page" and status != 200:
                    window = int((time.monotonic() - self.started) // 10)
                    with self.lock:
                        self.page_fails[window] = self.page_fails.get(window, 0) + 1
                if fresh:
                    conn.close()
                self.stopping.wait(max(0.0, next_at - time.monotonic()))
            conn.close()
        self.spawn(run)

    def viewer(self, scale):
        """A page that shows the screen at @p scale: a picture, as soon as
        the last one came."""
        self.every(0, "picture %dx" % scale, "GET", "/screen.png?scale=%d" % scale)

    def redraw(self, period):
        """The application draws a new screen every @p period seconds."""
        def run():
            n = 0
            while not self.stopping.is_set():
                next_at = time.monotonic() + period
                n += 1
                subprocess.run([self.zel_ui, "text", "--clear", "screen %d of a busy application" % n],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
                self.stopping.wait(max(0.0, next_at - time.monotonic()))
        self.spawn(run)

    def stream(self):
        """An event stream held open; an end the client did not ask for is
        a reset."""
        def run():
            while not self.stopping.is_set():
                conn = self.connection()
                try:
                    conn.request("GET", "/events", headers={"Host": "127.0.0.1:%d" % self.port})
                    res = conn.getresponse()
                    if res.status != 200:
                        self.note("stream", res.status, 0)
                        self.stopping.wait(1)
                        continue
                    self.note("stream", 200, 0)
                    while not self.stopping.is_set() and res.read1(65536):
                        pass
                except (OSError, http.client.HTTPException):
                    pass
                finally:
                    conn.close()
                if not self.stopping.is_set():
                    self.note("stream reset", 0, 0)
        self.spawn(run)

    def run(self, seconds):
        self.stopping.wait(seconds)
        self.stopping.set()
        for t in self.threads:
            t.join(30)

    def summary(self, what):
        ms = sorted(self.times.get(what, []))
        counts = self.statuses.get(what, {})
        line = "%-12s %6d requests" % (what, sum(counts.values()))
        if ms:
            line += ", ms median %.1f, 95%% %.1f, max %.1f" % (
                statistics.median(ms), ms[int(len(ms) * 0.95) - 1 if len(ms) > 1 else 0], ms[-1])
        others = {s: n for s, n in counts.items() if s != 200}
        if others:
            line += ", not 200: %s" % json.dumps(others)
        return line


def key_presses(port, zel_ui, seconds):
    """Key press times with nothing else under way."""
    load = Load(port, zel_ui)
    load.every(0.1, "key", "POST", "/api/key", json.dumps({"key": "1"}))
    load.run(seconds)
    return load


def table(port, zel_ui, seconds, scales, streams, page_every):
    """A page for each of @p scales and @p streams event streams, on a
    screen redrawn every 100 ms, while a key is pressed every 100 ms and a
    browser fetches the page every @p page_every seconds."""
    load = Load(port, zel_ui)
    load.redraw(0.1)
    for scale in scales:
        load.viewer(scale)
    for _ in range(streams):
        load.stream()
    load.every(0.1, "key", "POST", "/api/key", json.dumps({"key": "1"}))
    load.every(page_every, "page", "GET", "/", fresh=True)
    load.run(seconds)
    return load


def viewers(port, zel_ui, seconds):
    return table(port, zel_ui, seconds, [4] * 16, 0, 0.25)


def crowd(port, zel_ui, seconds):
    return table(port, zel_ui, seconds, [1 + n % 4 for n in range(200)], 8, 1)


def main():
    terminal, zel_ui, table, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    if not os.environ.get("ZEL_TEST_OWN_NET") and subprocess.run(["unshare", "--net", "true"]).returncode == 0:
        os.execvpe("unshare", ["unshare", "--net", "--ipc", "sh", "-c", 'ip link set lo up && exec "$@"', "sh",
                               sys.executable] + sys.argv, dict(os.environ, ZEL_TEST_OWN_NET="1"))
    proc, port = start(terminal)
    try:
        subprocess.run([zel_ui, "text", "--clear", "ready"], check=True, stdout=subprocess.DEVNULL, timeout=30)
        alone = key_presses(port, zel_ui, min(seconds, 5))
        print("no viewers:  " + alone.summary("key"))
        load = (viewers if table == "viewers" else crowd)(port, zel_ui, seconds)
        print("%s for %g s:" % (table, seconds))
        for what in sorted(load.statuses):
            print("  " + load.summary(what))
        print("  page fetches failed in %d of %d 10 s windows" % (len(load.page_fails), max(1, int(seconds // 10))))
        with open("/proc/%d/status" % proc.pid) as f:
            peak = [line.split()[1] for line in f if line.startswith("VmHWM:")][0]
        print("  server peak memory %d MB" % (int(peak) // 1024))
    finally:
        proc.terminate()
        proc.wait(10)


if __name__ == "__main__":
    main()
