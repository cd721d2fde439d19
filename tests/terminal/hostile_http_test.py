#!/usr/bin/env python3
"""hostile_http_test.py TERMINAL APP ZEL-UI CARDS MAX-MB MAX-MS - zel-terminal under
hostile HTTP requests.

Starts zel-terminal on a free loopback port and runs a table of attacks
against it: chunked bodies, header lines without end, slow connections,
Range amplification, a flood of connections, actions that wait, the
screen drawn anew at every zoom, bodies that are nearly JSON, card data
nobody asked for. While each attack runs, the page is fetched
on a connection of its own and must answer within MAX-MS milliseconds;
the server's peak memory through the whole table must stay under MAX-MB.
Every attack is bounded in bytes and seconds; the server is stopped by
its process id at the end, whatever happened.
"""
import ctypes
import http.client
import json
import re
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time
import unittest

import page_load

TERMINAL, APP, ZEL_UI, CARDS = sys.argv[1:5]
MAX_MB, MAX_MS = int(sys.argv[5]), int(sys.argv[6])
# Whole-request deadline of the server, and a margin for a loaded machine.
DEADLINE_S = 10
SLACK_S = 4

terminal = None
port = None
memory = {}


def kib(field):
    with open("/proc/%d/status" % terminal.pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError("no %s for the server" % field)


def end_with_parent():
    """The server ends with this test, however the test ends."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def setUpModule():
    global terminal, port
    terminal = subprocess.Popen([TERMINAL, "--listen", "127.0.0.1:0", "--cards", CARDS, "--geometry", "800x600",
                                 "--force", "--quiet"],
                                stdout=subprocess.PIPE, text=True, preexec_fn=end_with_parent)
    line = terminal.stdout.readline()
    match = re.search(r"open http://127\.0\.0\.1:(\d+)/", line)
    if not match:
        terminal.kill()
        raise RuntimeError("zel-terminal did not say where it listens: %r" % line)
    port = int(match.group(1))
    page_time()  # the first answer allocates what every later one reuses
    memory["before"] = kib("VmRSS")


def tearDownModule():
    if terminal and terminal.poll() is None:
        memory["after"] = kib("VmRSS")
        memory["peak"] = kib("VmHWM")
        terminal.terminate()
        terminal.wait(10)
    print("memory of zel-terminal: %s KiB" % memory, file=sys.stderr)
    if memory.get("peak", 0) >= MAX_MB * 1024:
        raise AssertionError("zel-terminal grew to %d KiB (%d MB at most)" % (memory["peak"], MAX_MB))


def connect():
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 16)
    return s


def head(path="/", method="GET", extra=""):
    return ("%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s" % (method, path, port, extra)).encode()


def request(method, path, body=None, headers=None):
    """(status, body text) of one request on a connection of its own."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request(method, path, body=body, headers={"Host": "127.0.0.1:%d" % port, **(headers or {})})
        res = conn.getresponse()
        return res.status, res.read().decode("utf-8", "replace")
    finally:
        conn.close()


def page_time():
    """Milliseconds the page took to arrive whole."""
    t0 = time.monotonic()
    status, text = request("GET", "/")
    if status != 200 or "<html" not in text.lower():
        raise AssertionError("the page was not served: %d %r" % (status, text[:80]))
    return (time.monotonic() - t0) * 1000


def status_of(reply):
    m = re.match(rb"HTTP/1\.[01] (\d{3})", reply)
    return int(m.group(1)) if m else None


def read_reply(s, seconds):
    """What the server sent until it closed or @p seconds passed."""
    s.settimeout(seconds)
    got = b""
    end = time.monotonic() + seconds
    try:
        while time.monotonic() < end:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
    except (socket.timeout, ConnectionError):
        pass
    return got


def send_until_refused(s, first, more, limit):
    """Sends @p first and then @p more until the server stops taking it or
    @p limit bytes went; the number of bytes sent."""
    sent = 0
    try:
        s.sendall(first)
        sent = len(first)
        s.settimeout(2)
        while sent < limit:
            sent += s.send(more)
    except (socket.timeout, ConnectionError):
        pass
    return sent


class Attack:
    """Runs @p attack on a thread while the page is fetched; the page's
    slowest answer in milliseconds and what the attack returned."""

    def __init__(self, attack):
        self.result = None
        self.error = None
        self.thread = threading.Thread(target=self.run, args=(attack,))

    def run(self, attack):
        try:
            self.result = attack()
        except Exception as e:  # reported by the test that runs it
            self.error = e

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.thread.join(60)


def at_once(work, args):
    """Runs work(arg) for every arg, each on a thread of its own, and waits."""
    threads = [threading.Thread(target=work, args=(a,)) for a in args]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)


def while_attacked(attack, fetches=5):
    with Attack(attack) as a:
        time.sleep(0.2)
        slowest = max(page_time() for _ in range(fetches))
    if a.error:
        raise a.error
    return slowest, a.result


class HostileRequests(unittest.TestCase):
    def assertPageServedFast(self, slowest):
        print("  slowest page under attack: %.1f ms" % slowest, file=sys.stderr)
        self.assertLess(slowest, MAX_MS, "the page took %.0f ms under attack" % slowest)

    def assertRefusedSoon(self, first, more, statuses):
        """Sends @p first and then @p more again and again: the server must
        answer one of @p statuses long before 64 MiB went, and serve the
        page meanwhile."""
        def attack():
            with connect() as s:
                sent = send_until_refused(s, first, more, 64 << 20)
                return sent, status_of(read_reply(s, 3))

        slowest, (sent, status) = while_attacked(attack)
        self.assertIn(status, statuses, "sent %d bytes" % sent)
        self.assertLess(sent, 16 << 20, "the server kept reading")
        self.assertPageServedFast(slowest)

    def test_bodies_are_bounded_whatever_their_framing(self):
        chunk = b"10000\r\n" + b"[" * 0x10000 + b"\r\n"
        cases = [
            # (what, request head, body sent after it until refused)
            ("a chunked action", head("/api/key", "POST", "Content-Type: application/json\r\n"
                                      "Transfer-Encoding: chunked\r\n\r\n"), chunk),
            ("a chunked signature", head("/api/sign", "POST", "Content-Type: application/json\r\n"
                                         "Transfer-Encoding: chunked\r\n\r\n"), chunk),
            ("chunked behind a Content-Length", head("/api/key", "POST", "Content-Type: application/json\r\n"
                                                     "Content-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n"),
             chunk),
            ("a Content-Length far too large", head("/api/key", "POST", "Content-Type: application/json\r\n"
                                                    "Content-Length: 9999999999\r\n\r\n"), b"[" * 0x10000),
        ]
        for what, first, more in cases:
            with self.subTest(what):
                self.assertRefusedSoon(first, more, (400, 411, 413))

    def test_the_screen_drawn_at_every_zoom_leaves_the_page_served(self):
        subprocess.run([ZEL_UI, "text", "--clear", "a screen of text to draw " * 8], check=True,
                       stdout=subprocess.DEVNULL, timeout=30)

        def zooms():
            statuses = []

            def get(first):
                # Each zoom in turn, 16 pages at once: each zoom is drawn
                # once for the screen, however many pages ask for it.
                for n in range(first, first + 8):
                    statuses.append(request("GET", "/screen.png?scale=%d" % (1 + n % 4))[0])

            at_once(get, range(16))
            return statuses

        slowest, statuses = while_attacked(zooms)
        self.assertEqual(statuses, [200] * 128)
        self.assertPageServedFast(slowest)

    def test_bodies_that_parse_into_large_trees_cost_one_at_a_time(self):
        # Nearly 256 KiB of empty strokes: each a few hundred bytes of tree.
        body = '{"strokes": [' + ",".join(["[]"] * 87000) + "]}"
        statuses = []

        def post(_):
            for _ in range(2):
                statuses.append(request("POST", "/api/sign", body, {"Content-Type": "application/json"})[0])

        slowest, _ = while_attacked(lambda: at_once(post, range(16)))
        self.assertEqual(statuses, [400] * 32)
        self.assertPageServedFast(slowest)

    def test_cards_and_card_files_from_the_page_are_bounded_in_bytes(self):
        # Cards of about 200 KiB each, the size that grew the server to
        # gigabytes when every add was kept and read the whole file again.
        rules = [{"command": "00B0%04X" % i, "response": "C" * 1020 + "9000"} for i in range(200)]

        def card(name):
            return json.dumps({"card": {"name": name, "uid": "01020304", "apdu": {"rules": rules}}})

        def adds():
            return [request("POST", "/api/card", card("huge%d" % n), {"Content-Type": "application/json"})[0]
                    for n in range(40)]

        slowest, statuses = while_attacked(adds)
        self.assertEqual(statuses[0], 200)
        self.assertEqual(set(statuses[1:]), {413})
        self.assertPageServedFast(slowest)
        # Files from the page: the bytes of all of them have a bound too.
        text = json.dumps({"cards": [{"name": "f", "uid": "01", "apdu": {"rules": rules}}]})
        loaded = [request("POST", "/api/card-file", json.dumps({"name": "f%d.json" % n, "text": text}),
                          {"Content-Type": "application/json"})[0] for n in range(8)]
        self.assertEqual(loaded[:3], [200] * 3)
        self.assertEqual(set(loaded[3:]), {413})
        request("POST", "/api/card-file", json.dumps({"name": CARDS.rsplit("/", 1)[-1]}),
                {"Content-Type": "application/json"})
        t0 = time.monotonic()
        status, listed = request("GET", "/api/cards")
        self.assertEqual(status, 200)
        self.assertLess((time.monotonic() - t0) * 1000, MAX_MS, "GET /api/cards")

    def test_request_heads_are_bounded_in_size_and_count(self):
        cases = [
            # (what, request head, more of it sent until refused)
            ("header lines that never end", head(), b"X-Pad: " + b"a" * 8192 + b"\r\n"),
            ("one header line that never ends", head() + b"X-Pad: ", b"a" * 8192),
            ("a request line that never ends", b"GET /", b"a" * 8192),
            ("many small headers", head(), b"X: 1\r\n" * 64),
        ]
        for what, first, more in cases:
            with self.subTest(what):
                self.assertRefusedSoon(first, more, (400, 414, 431))

    def test_slow_connections_and_a_chunked_upload_leave_the_page_served(self):
        def slow_and_chunked():
            slow = [connect() for _ in range(16)]
            for s in slow:
                s.sendall(head())
            upload = connect()
            upload.sendall(head("/api/sign", "POST", "Content-Type: application/json\r\n"
                                "Transfer-Encoding: chunked\r\n\r\n") + b"1\r\n[\r\n")
            # A header line every second: each read is quick, the request never ends.
            t0 = time.monotonic()
            open_ones = list(slow)
            while open_ones and time.monotonic() - t0 < DEADLINE_S + SLACK_S:
                time.sleep(1)
                for s in list(open_ones):
                    try:
                        s.sendall(b"X-Slow: 1\r\n")
                    except OSError:
                        open_ones.remove(s)
                        continue
                    # Anything read, a 408 or the end, means the server ended it.
                    s.setblocking(False)
                    try:
                        s.recv(4096)
                        open_ones.remove(s)
                    except BlockingIOError:
                        pass
                    except OSError:
                        open_ones.remove(s)
                    s.setblocking(True)
            for s in slow + [upload]:
                s.close()
            return len(open_ones), time.monotonic() - t0

        slowest, (still_open, took) = while_attacked(slow_and_chunked, fetches=20)
        self.assertPageServedFast(slowest)
        self.assertEqual(still_open, 0, "slow requests outlived the deadline (%.1f s)" % took)

    def test_ranges_never_amplify_an_answer(self):
        ranges = "Range: bytes=" + ",".join(["0-"] * 2000) + "\r\n"
        for path in ("/terminal.js", "/"):
            with self.subTest(path):
                size = len(request("GET", path)[1].encode())

                def attack():
                    biggest = 0
                    for _ in range(8):
                        with connect() as s:
                            s.sendall(head(path, extra=ranges + "Connection: close\r\n") + b"\r\n")
                            biggest = max(biggest, len(read_reply(s, 5)))
                    return biggest

                slowest, biggest = while_attacked(attack)
                self.assertLess(biggest, size + 4096, "an answer of %d bytes" % biggest)
                self.assertPageServedFast(slowest)

    def test_connections_of_one_client_are_bounded(self):
        flood = []
        try:
            for _ in range(300):
                flood.append(connect())
            time.sleep(1)
            kept = 0
            for s in flood:
                s.setblocking(False)
                try:
                    if s.recv(4096):
                        continue  # a refusal
                    continue  # closed
                except BlockingIOError:
                    kept += 1
                except OSError:
                    pass
            self.assertLessEqual(kept, 64, "the server kept %d idle connections of one client" % kept)
        finally:
            for s in flood:
                s.close()
        time.sleep(0.5)
        self.assertPageServedFast(page_time())

    def test_idle_connections_give_way_to_a_newcomer(self):
        # Every connection this address may hold, each waiting for a
        # request that never ends: the page still gets in, by closing the
        # connection that waited longest.
        idle = []
        try:
            for _ in range(32):
                idle.append(connect())
                idle[-1].sendall(head())
            time.sleep(1.5)  # past the second a newcomer has to send its request
            slowest = max(page_time() for _ in range(5))
            closed = 0
            for s in idle:
                s.setblocking(False)
                try:
                    closed += s.recv(4096) == b""
                except BlockingIOError:
                    pass
                except OSError:
                    closed += 1
            self.assertGreaterEqual(closed, 1, "no idle connection gave way")
            self.assertPageServedFast(slowest)
        finally:
            for s in idle:
                s.close()

    def test_zoomed_viewers_leave_key_presses_and_the_page_fast(self):
        # 16 pages at 4x on an 800x600 screen redrawn every 100 ms.
        load = page_load.viewers(port, ZEL_UI, 6)
        for what in sorted(load.statuses):
            print("  " + load.summary(what), file=sys.stderr)
        self.assertEqual(set(load.statuses["page"]), {200})
        self.assertEqual(set(load.statuses["key"]), {200})
        self.assertLess(statistics.median(load.times["key"]), 50)
        self.assertLess(max(load.times["page"]), MAX_MS)
        self.assertGreater(len(load.times["picture 4x"]), 16, "the viewers got no pictures")

    def test_event_streams_are_woken_by_each_message_and_bounded_in_count(self):
        def open_stream():
            s = connect()
            s.sendall(head("/events") + b"\r\n")
            return s

        def read_until(s, marker, seconds):
            got, end = b"", time.monotonic() + seconds
            s.settimeout(0.2)
            while marker not in got and time.monotonic() < end:
                try:
                    chunk = s.recv(65536)
                except socket.timeout:
                    continue
                if not chunk:
                    break
                got += chunk
            return got

        streams = [open_stream() for _ in range(8)]
        try:
            for s in streams:
                self.assertIn(b"event: hello", read_until(s, b"event: hello", 5))
            with open_stream() as ninth:
                self.assertEqual(status_of(read_reply(ninth, 3)), 429)
            subprocess.run([ZEL_UI, "text", "--clear", "a message for every stream"], check=True,
                           stdout=subprocess.DEVNULL, timeout=30)
            t0 = time.monotonic()
            for s in streams:
                self.assertIn(b"event: screen", read_until(s, b"event: screen", 5))
            self.assertLess(time.monotonic() - t0, 2, "the streams were not woken by the message")
        finally:
            for s in streams:
                s.close()
        # Each stream that ended gave its place back.
        deadline = time.monotonic() + 5
        while True:
            with open_stream() as again:
                if b"event: hello" in read_until(again, b"event: hello", 2) or time.monotonic() > deadline:
                    break
        self.assertLess(time.monotonic(), deadline, "the closed streams kept their places")

    def test_actions_that_wait_leave_the_page_served(self):
        def taps():
            # Each tap holds its card in the field for a second; every card
            # of the file is tapped at once, twice over.
            done = []

            def tap(card):
                for _ in range(2):
                    done.append(request("POST", "/api/tap-card", json.dumps({"card": card}),
                                        {"Content-Type": "application/json"})[0])

            at_once(tap, ("visa", "declined", "transit", "blank"))
            return done

        slowest, statuses = while_attacked(taps)
        self.assertPageServedFast(slowest)
        self.assertEqual(statuses, [200] * 8)

    def test_actions_take_json_and_nothing_beside_it(self):
        tap = json.dumps({"x": 5, "y": 5})
        cases = [
            # (what, Content-Type, body, status)
            ("JSON", "application/json", tap, 200),
            ("JSON in capitals", "APPLICATION/JSON", tap, 200),
            ("JSON with a charset", "application/json; charset=utf-8", tap, 200),
            ("JSON with blanks around the parameter", "application/json ; charset=UTF-8", tap, 200),
            ("a longer type that starts like JSON", "application/jsonfoo", tap, 415),
            ("JSON as a subtype's suffix", "application/json+evil", tap, 415),
            ("no type", None, tap, 415),
            ("trailing bytes after the JSON", "application/json", tap + "x", 400),
            ("a second object after the first", "application/json", tap + tap, 400),
            ("a NUL inside", "application/json", tap[:-1] + "\0}", 400),
            ("trailing blanks", "application/json", tap + " \r\n", 200),
        ]
        for what, kind, body, want in cases:
            with self.subTest(what):
                status, text = request("POST", "/api/tap", body, {"Content-Type": kind} if kind else {})
                self.assertEqual(status, want, text)


class CardData(unittest.TestCase):
    JSON = {"Content-Type": "application/json"}

    def post(self, body):
        return request("POST", "/api/card-data", json.dumps(body), self.JSON)

    def test_card_data_without_a_waiting_entry_are_refused_not_queued(self):
        # Typed before the application asks: refused, and never handed to it.
        self.assertEqual(self.post({"pan": "4000111122223333", "expiry": "1228", "csc": "999"})[0], 409)
        self.assertEqual(self.post({"cancel": True})[0], 409)
        app = subprocess.Popen([APP, "pan", "4761739001010010", "1230", "123"], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
        try:
            deadline = time.monotonic() + 20
            # The state names what waits once the first screen is drawn.
            while not json.loads(request("GET", "/api/state")[1]).get("waiting", {}).get("pan"):
                if app.poll() is not None:
                    self.fail("the application ended before it asked: %s" % app.stdout.read())
                self.assertLess(time.monotonic(), deadline, "the application never asked for card data")
                time.sleep(0.05)
            status, text = self.post({"pan": "4761739001010010", "expiry": "1230", "csc": "123"})
            self.assertEqual(status, 200, text)
            out, _ = app.communicate(timeout=20)
            self.assertEqual(out.strip(), "CARD DATA MATCH")
            # The entry was used up: a second one finds nobody waiting.
            self.assertEqual(self.post({"pan": "4761739001010010"})[0], 409)
        finally:
            if app.poll() is None:
                app.kill()
                app.communicate()

    def test_a_cancel_is_true_and_nothing_else(self):
        for cancel in (1, "yes", "true", [True], {"x": 1}, False, None):
            with self.subTest(cancel=cancel):
                self.assertEqual(self.post({"cancel": cancel})[0], 400)
        self.assertEqual(self.post({"cancel": True, "pan": "4761739001010010"})[0], 400)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[7:], verbosity=2)
