"""A whole simulated terminal for one test: zel.sim.Terminal.

    with Terminal(cards="desk-cards.json") as t:
        sale = t.run(["zel-sale", "--amount", "12.50"])
        t.wait_for_text("Present card", timeout=5)
        t.present("visa")
        t.wait_for_text("Please sign", timeout=5)
        t.sign()
        assert sale.wait(timeout=10) == 0

The UI and PICC simulators and the application run in an IPC namespace
of their own (made with unshare(1): as root, or in an unprivileged user
namespace), so no two terminals meet, also when tests run at once. The
terminal is driven and read through the simulators' control sockets,
their logs and the application's zel-trace JSON trace. Every wait has a
bound; when it runs out, WaitTimeout says what the screen showed, and
when the application has ended first, the wait ends at once with
ApplicationExited. The terminal has a PID namespace of its own where it
may: nothing started on it outlives it. A terminal first waits for room
in its user's message queue budget (zel._room).
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass
from typing import List, Optional, Tuple

from zel import _room

_PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_SOURCE_ROOT = os.path.dirname(_PACKAGE_PARENT)


def _build_source(build_dir):
    """The source tree of a build tree, as its CMake cache names it: a package
    installed elsewhere (a wheel) still finds the tree's card files."""
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
            found = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", f.read(), re.M)
    except OSError:
        return None
    return found.group(1) if found else None


class SimError(Exception):
    """The simulated terminal could not do what was asked."""


class NamespaceUnavailable(SimError):
    """Neither root nor an unprivileged user namespace can make an IPC namespace."""


class WaitTimeout(AssertionError):
    """A wait ran out; the message says what the terminal showed instead."""


class ApplicationExited(WaitTimeout):
    """A wait ended because every program started on the terminal had ended;
    the message gives the exit status and the last lines of its stderr."""


@dataclass(frozen=True)
class ScreenObject:
    """One object of the screen as the UI simulator lists it."""
    id: int
    kind: str  # text, amount, paragraph, button, checkbox, radio, input, list, signature, ...
    x: int
    y: int
    width: int
    height: int
    text: Optional[str] = None
    state: str = ""  # what follows: "signed", "waiting", "checked", "focus", ...


@dataclass(frozen=True)
class Screen:
    width: int
    height: int
    objects: Tuple[ScreenObject, ...]
    pending_events: int = 0
    beeps: int = 0

    @property
    def texts(self) -> List[str]:
        return [o.text for o in self.objects if o.text is not None]

    def __str__(self):
        return " | ".join(self.texts) or "(nothing)"


_OBJECT = re.compile(r'^(\d+) (\w+) (\d+),(\d+) (\d+)x(\d+)\s*(.*)$')
_QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')


def parse_screen(listing):
    """A Screen from the answer of the UI simulator's `screen` command."""
    lines = listing.splitlines()
    m = re.match(r"screen (\d+)x(\d+)", lines[0] if lines else "")
    if not m:
        raise SimError("not a screen listing: %r" % listing[:80])
    objects, pending, beeps = [], 0, 0
    for line in lines[1:]:
        e = re.match(r"events pending (\d+), beeps (\d+)", line)
        if e:
            pending, beeps = int(e.group(1)), int(e.group(2))
            continue
        o = _OBJECT.match(line)
        if not o:
            continue
        rest = o.group(7)
        q = _QUOTED.search(rest)
        text = q.group(1) if q else None
        state = " ".join((rest[:q.start()] + " " + rest[q.end():]).split()) if q else rest.strip()
        objects.append(ScreenObject(int(o.group(1)), o.group(2), *(int(o.group(i)) for i in range(3, 7)),
                                    text=text, state=state))
    return Screen(int(m.group(1)), int(m.group(2)), tuple(objects), pending, beeps)


# What no word of a control line can hold: a double quote (a quoted word
# ends at the next one), line and paragraph breaks of any kind, and every
# control character but the tab.
_UNSENDABLE = re.compile('["\x00-\x08\x0a-\x1f\x7f\x85\u2028\u2029]')


def _quote(word):
    """One word of a control line. The simulators read a word in double quotes
    as it is, with no escapes, so a word that holds a quote, a line break or a
    control character cannot be sent and is refused; one with a space, a tab
    or a '#' is quoted."""
    word = str(word)
    bad = _UNSENDABLE.search(word)
    if bad:
        raise SimError("%r cannot be sent to the simulator: it holds %r, which would end or split the "
                       "control line" % (word, bad.group(0)))
    return '"%s"' % word if (not word or "#" in word or any(c.isspace() for c in word)) else word


class Control:
    """One simulator's control socket: a command line in, lines and ok/error out."""

    def __init__(self, path, name):
        self.path, self.name = path, name

    def send(self, *words, timeout=10.0, secret=False, abort=None):
        """Sends one command; its output and the text after "ok". With secret
        the words after the command never appear in a message; abort, when
        given, is asked while the answer is awaited and ends the wait with
        ApplicationExited when it returns a reason."""
        try:
            line = " ".join(_quote(w) for w in words) + "\n"
        except SimError:
            if not secret:
                raise
            raise SimError("%s: %s: the card data holds a character that would end or split the control line"
                           % (self.name, words[0])) from None
        shown = "%s (its card data hidden)" % words[0] if secret else line.strip()
        deadline = time.monotonic() + timeout
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(min(timeout, 0.05) if abort else timeout)
            try:
                s.connect(self.path)
                s.sendall(line.encode())
                data = b""
                while True:
                    try:
                        chunk = s.recv(65536)
                    except socket.timeout:
                        reason = abort() if abort else None
                        if reason:
                            raise ApplicationExited(reason) from None
                        if time.monotonic() >= deadline:
                            raise
                        continue
                    if not chunk:
                        break
                    data += chunk
                    last = data.rstrip(b"\n").rsplit(b"\n", 1)[-1]
                    if data.endswith(b"\n") and (last.startswith(b"ok") or last.startswith(b"error:")):
                        break
            except socket.timeout:
                raise SimError("%s: no answer to %r within %.1f s" % (self.name, shown, timeout)) from None
            except OSError as e:
                raise SimError("%s: %s: %s" % (self.name, self.path, e.strerror or e)) from None
        lines = data.decode(errors="replace").rstrip("\n").split("\n")
        last = lines.pop() if lines else ""
        if last.startswith("error:"):
            said = last[6:].strip()
            if secret:
                said = mask(said, words[1:])
            raise SimError("%s: %s: %s" % (self.name, shown, said))
        if not last.startswith("ok"):
            raise SimError("%s: the simulator closed the connection (%r)" % (self.name, shown))
        return "\n".join(lines), last[2:].strip()


def mask(text, secrets):
    """text with every secret (card data as typed, and its digits alone) replaced
    by asterisks, where it stands as a whole word."""
    for secret in secrets:
        secret = str(secret)
        for form in {secret.strip(), re.sub(r"\D", "", secret)}:
            if len(form) >= 3:
                text = re.sub(r"(?<![0-9A-Za-z])%s(?![0-9A-Za-z])" % re.escape(form), "*" * len(form), text)
    return text


class App:
    """A program started on the terminal: its pid, exit status and output."""

    def __init__(self, terminal, argv, stdout, stderr, trace, name=None):
        self.terminal, self.argv = terminal, argv
        self.name = name or os.path.basename(argv[0])
        self.stdout_path, self.stderr_path, self.trace_path = stdout, stderr, trace
        self.pid = None
        self.returncode = None
        self._exited = threading.Event()
        self._signalled = threading.Event()

    def _exit(self, status):
        self.returncode = status
        self._exited.set()

    def wait(self, timeout=30):
        """The exit status (-N for signal N); WaitTimeout while it still runs."""
        if not self._exited.wait(timeout):
            raise WaitTimeout("%s still runs after %.1f s; the screen shows: %s"
                              % (self.name, timeout, self.terminal.describe()))
        return self.returncode

    @property
    def running(self):
        return not self._exited.is_set()

    @property
    def stdout(self):
        return _read(self.stdout_path)

    @property
    def stderr(self):
        return _read(self.stderr_path)

    def kill(self, sig=signal.SIGTERM):
        """Signals the program's process group (with zel-trace, both)."""
        if self.running and self.pid:
            self.terminal._signal(self, sig)

    def tail(self, lines=5, stream="stderr"):
        """The last lines of its stderr (or stdout), read from the end: a
        program's output may be large."""
        text, _ = _tail(self.stderr_path if stream == "stderr" else self.stdout_path, 64 * 1024)
        return text.strip().splitlines()[-lines:]

    def pause(self):
        """Holds the program still; events and answers wait for it meanwhile."""
        self.kill(signal.SIGSTOP)

    def resume(self):
        self.kill(signal.SIGCONT)


def _read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def _tail(path, limit):
    """The last limit bytes of a file as text, from a line's start where one
    is near, and how many bytes before them were left out."""
    try:
        with open(path, "rb") as f:
            size = f.seek(0, os.SEEK_END)
            skipped = max(0, size - limit)
            f.seek(skipped)
            data = f.read(limit)
    except FileNotFoundError:
        return "", 0
    if skipped:
        cut = data.find(b"\n")
        if 0 <= cut < 4096:
            data, skipped = data[cut + 1:], skipped + cut + 1
    return data.decode(errors="replace"), skipped


def _find_program(name, directories):
    for directory in directories:
        candidate = os.path.join(directory, name)
        if os.access(candidate, os.X_OK):
            return candidate
    found = shutil.which(name)
    if not found:
        where = "in %s or on PATH" % ", ".join(directories) if directories else "on PATH"
        raise SimError("%s not found %s (build it, or install zel-tools)" % (name, where))
    return found


_namespace_commands = {}


def namespace_command():
    """The unshare(1) command that makes an IPC namespace here, with a PID
    namespace where it may, or NamespaceUnavailable."""
    unshare = shutil.which("unshare")
    if not unshare:
        raise NamespaceUnavailable("unshare(1) is missing (Debian's util-linux): no IPC namespace")
    if unshare in _namespace_commands:
        return list(_namespace_commands[unshare])
    tried = []
    pid = ["--pid", "--fork", "--kill-child", "--mount-proc"]
    for cmd in ([unshare, "--ipc"] + pid, [unshare, "--user", "--map-root-user", "--ipc"] + pid,
                [unshare, "--ipc"], [unshare, "--user", "--map-root-user", "--ipc"]):
        r = subprocess.run(cmd + ["true"], capture_output=True, text=True)
        if r.returncode == 0:
            _namespace_commands[unshare] = cmd
            return list(cmd)
        tried.append("%s: %s" % (" ".join(cmd[1:]), r.stderr.strip() or "exit %d" % r.returncode))
    raise NamespaceUnavailable(
        "cannot make an IPC namespace for the simulated terminal: not root, and unprivileged user "
        "namespaces are not allowed here (sysctl kernel.unprivileged_userns_clone=1, or run as root); "
        + "; ".join(tried))


_BEEP = re.compile(r"beep: (\d+) ms at (\d+) Hz")
_LED = re.compile(r"virtual LED (\d+): (\d+)")


class Terminal:
    """Both simulated daemons, and the programs run against them, in an IPC namespace of their own.

    cards: a card file's path, or its cards inline (a list of card objects,
    or a whole card file as a dict). bin_dir: where the installed programs
    are (default: ZEL_BIN_DIR); build_dir: a build tree whose sim/, tools/
    and examples/ hold them (default: ZEL_BUILD_DIR); a program in neither
    is looked up on PATH. timeout_unit: the length in ms of one
    unit of the UI commands' time-outs (1000: seconds). workdir: where the
    logs, the screen pictures and the traces go (default: a new directory).
    history_interval: how often the screens the UI simulator kept are
    taken into the history (seconds; 0: only when the test reads it).
    admission_timeout: how long start() waits for room in the user's
    message queue budget while other terminals of the user hold it
    (seconds; admission_wait then says how long it waited).
    """

    def __init__(self, cards=None, build_dir=None, workdir=None, geometry="320x240", timeout_unit=1000,
                 trace=True, ui_options=(), picc_options=(), history_interval=0.05, bin_dir=None,
                 admission_timeout=600):
        self.build_dir = build_dir or os.environ.get("ZEL_BUILD_DIR") or None
        self.bin_dir = bin_dir or os.environ.get("ZEL_BIN_DIR") or None
        self.workdir = workdir or tempfile.mkdtemp(prefix="zel-terminal-")
        os.makedirs(self.workdir, exist_ok=True)
        self.cards_path = self._card_file(cards)
        self.geometry, self.timeout_unit, self.use_trace = geometry, timeout_unit, trace
        self.ui_options, self.picc_options = list(ui_options), list(picc_options)
        self._socket_dir = None
        self.ui = self.picc = None  # the control sockets, once started
        self.ui_log = os.path.join(self.workdir, "uisim.log")
        self.picc_log = os.path.join(self.workdir, "piccsim.log")
        self._history: List[Screen] = []
        self._next_screen = 0  # the number of the next screen the UI simulator keeps
        self.history_interval = history_interval
        self._history_lock = threading.Lock()
        self._stopping = threading.Event()
        self.apps: List[App] = []
        self._launcher = None
        self._pending = {}
        self._lock = threading.Lock()
        self._next_id = 0
        self._daemons = []
        self._saved_ns = None
        self.admission_timeout = admission_timeout
        self.admission = None
        self.admission_wait = 0.0
        self.secrets = []  # card data typed on this terminal, masked wherever it is reported
        self._simulator_queues = set()

    # ---- start and stop -----------------------------------------------------
    def _card_file(self, cards):
        if cards is None:
            cards = os.environ.get("ZEL_CARDS") or self._default_cards()
        if isinstance(cards, (str, os.PathLike)):
            return os.path.abspath(os.fspath(cards))  # the simulators run in the workdir
        data = cards if isinstance(cards, dict) else {"cards": list(cards)}
        path = os.path.join(self.workdir, "cards.json")
        with open(path, "w") as f:
            json.dump(data, f, indent=1)
        return path

    def _default_cards(self):
        installed = [os.path.join(self.bin_dir, os.pardir, "share", "zel", "cards", "desk-cards.json")] \
            if self.bin_dir else []
        sources = [_SOURCE_ROOT] + ([_build_source(self.build_dir)] if self.build_dir else [])
        for candidate in installed + [os.path.join(d, "examples", "cards", "desk-cards.json") for d in sources if d] \
                + ["/usr/share/zel/cards/desk-cards.json"]:
            if os.path.isfile(candidate):
                return candidate
        raise SimError("no card file: give cards=, set ZEL_CARDS, or install zel-sim")

    def program(self, name):
        """The path of a program of the tree: a simulator, a tool or a sample."""
        subdir = "examples" if name in ("zel-sale", "zel-topup") else \
            "tools" if name in ("zel-trace", "zel-picc", "zel-ui", "zel-mqclean") else "sim"
        return _find_program(name, [d for d in (self.bin_dir, self.build_dir and os.path.join(self.build_dir, subdir))
                                    if d])

    def _admit(self):
        _room.raise_limit()  # inherited by the namespace and everything started in it
        admission = _room.Admission()
        try:
            admission.take(self.admission_timeout)
        except _room.NoRoom as e:
            raise SimError(str(e)) from None
        except TimeoutError as e:
            raise SimError(str(e)) from None
        except OSError as e:
            raise SimError("cannot take a place in the user's message queue budget: %s" % e) from None
        self.admission, self.admission_wait = admission, admission.waited

    def start(self):
        cmd = namespace_command() + [sys.executable, "-m", "zel._launcher"]
        self._admit()
        # A socket's path has room for 107 bytes, which a deep workdir overruns.
        self._socket_dir = tempfile.mkdtemp(prefix="zel-", dir="/tmp" if os.path.isdir("/tmp") else None)
        self.ui = Control(os.path.join(self._socket_dir, "ui.sock"), "zel-uisim")
        self.picc = Control(os.path.join(self._socket_dir, "picc.sock"), "zel-piccsim")
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [_PACKAGE_PARENT,
                                                                        os.environ.get("PYTHONPATH")])))
        try:
            self._launcher = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                              env=env, bufsize=1)
            ready = json.loads(self._launcher.stdout.readline() or "{}")
            if "ready" not in ready:
                raise SimError("the namespace launcher did not start (%s)" % " ".join(cmd))
            # unshare itself is in the new IPC namespace; with a PID namespace
            # the launcher is its first process, pid 1 inside.
            self.launcher_pid = self._launcher.pid
            threading.Thread(target=self._read_launcher, daemon=True).start()
            ui = [self.program("zel-uisim"), "--control", self.ui.path, "--geometry", self.geometry,
                  "--timeout-unit", str(self.timeout_unit),
                  "--screenshot", os.path.join(self.workdir, "screen.png")] + self.ui_options
            picc = [self.program("zel-piccsim"), "--cards", self.cards_path, "--control", self.picc.path] \
                + self.picc_options
            self._daemons = [self._spawn(ui, self.ui_log, self.ui_log),
                             self._spawn(picc, self.picc_log, self.picc_log)]
            self._wait_ready()
            self.admission.made("simulators")
            if self.history_interval:
                threading.Thread(target=self._watch_screen, daemon=True).start()
        except BaseException:
            self.stop()
            raise
        return self

    def _wait_ready(self):
        deadline = time.monotonic() + 10
        for control, log, daemon in zip((self.ui, self.picc), (self.ui_log, self.picc_log), self._daemons):
            while True:
                if not daemon.running:
                    said = _tail(log, 2000)[0].strip()
                    hint = "; the user's message queue budget (RLIMIT_MSGQUEUE, for all its queues on " \
                           "the machine) is spent" if "Too many open files" in said else ""
                    raise SimError("%s did not start: %s%s" % (control.name, said, hint))
                try:
                    control.send("help", timeout=2)
                    break
                except SimError:
                    if time.monotonic() > deadline:
                        raise SimError("%s did not answer within 10 s: %s"
                                       % (control.name, _tail(log, 2000)[0]))
                    time.sleep(0.01)

    def _read_launcher(self):
        for line in self._launcher.stdout:
            msg = json.loads(line)
            if "queue" in msg:
                self._made(msg["queue"])
                continue
            with self._lock:
                app = self._pending.get(msg.get("id"))
            if app is None:
                continue
            if "signalled" in msg:
                app._signalled.set()
            elif "pid" in msg:
                app.pid = msg["pid"]
                app._started.set()
            elif "error" in msg:
                app.error = msg["error"]
                app._started.set()
                app._exit(127)
            elif "exit" in msg:
                app._exit(msg["exit"])
        with self._lock:  # the launcher is gone: so is everything it ran
            for app in self._pending.values():
                app._started.set()
                if app.running:
                    app._exit(-signal.SIGKILL)

    def _spawn(self, argv, stdout, stderr, trace=None, env=None, cwd=None, name=None):
        app = App(self, argv, stdout, stderr, trace, name)
        app._started, app.error = threading.Event(), None
        with self._lock:
            self._next_id += 1
            self._pending[self._next_id] = app
            req = {"id": self._next_id, "argv": argv, "env": env or dict(os.environ), "cwd": cwd or self.workdir,
                   "stdout": stdout, "stderr": stderr}
        self._tell(req)
        if not app._started.wait(10) or app.error:
            raise SimError("cannot start %s: %s" % (argv[0], app.error or "no answer from the launcher"))
        return app

    def _made(self, queue):
        if self.admission is None:
            return
        if queue in _room.SIMULATOR_NAMES:
            self._simulator_queues.add(queue)
            if len(self._simulator_queues) == len(_room.SIMULATOR_NAMES):
                self.admission.made("simulators")  # the next terminal may start now
        else:
            self.admission.made(queue)

    def _tell(self, req):
        with self._lock:
            self._launcher.stdin.write(json.dumps(req) + "\n")
            self._launcher.stdin.flush()

    def _signal(self, app, sig):
        # The program's pid is one of the terminal's PID namespace: only the
        # launcher can signal it.
        ident = next((n for n, a in self._pending.items() if a is app), None)
        if ident is None or self._launcher is None:
            return
        app._signalled.clear()
        try:
            self._tell({"signal": int(sig), "id": ident})
        except (OSError, ValueError):
            return
        app._signalled.wait(5)  # sent when this returns, as a kill(2) of our own would be

    def _watch_screen(self):
        # The UI simulator keeps the last thousand screens; taking them in
        # often keeps a long test's from falling out.
        while not self._stopping.wait(self.history_interval):
            try:
                self._take_screens()
            except SimError:
                pass

    def _take_screens(self):
        """Adds to the history the screens the UI simulator showed since the last look."""
        with self._history_lock:
            body, rest = self.ui.send("screens", self._next_screen)
            blocks = re.split(r"\n(?=screen |next )", "\n".join(filter(None, (body, rest))))
            self._history.extend(parse_screen(b) for b in blocks[:-1])
            self._next_screen = int(blocks[-1].split()[1])

    @property
    def history(self) -> List[Screen]:
        """Every screen the application showed, however short it lived, in order."""
        if self._launcher is not None:
            try:
                self._take_screens()
            except SimError:
                pass  # the simulator has gone: what was taken in is all there is
        return list(self._history)

    def stop(self):
        """Stops the application, the simulators and the namespace; keeps the files."""
        self._stopping.set()
        self.leave_namespace()
        if self._launcher is None:
            self._release()
            return
        for app in self.apps:
            app.kill()
            app.resume()  # a paused program acts on the signal only once it runs
        for control in (self.ui, self.picc):
            try:
                control.send("quit", timeout=2)
            except SimError:
                pass
        try:
            self._launcher.stdin.close()
        except OSError:
            pass
        try:
            self._launcher.wait(15)
        except subprocess.TimeoutExpired:
            self._launcher.kill()
            self._launcher.wait()
        self._launcher = None
        shutil.rmtree(self._socket_dir, ignore_errors=True)
        self._release()

    def _release(self):
        if self.admission is not None:
            self.admission.release()
            self.admission = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # ---- this process in the terminal's namespace ------------------------------
    def enter_namespace(self):
        """Moves this process into the terminal's IPC namespace, so that zel.ui and
        zel.picc clients made now reach its daemons (needs root; leave_namespace
        or stop returns). Close the clients before leaving."""
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        clone_newipc = 0x08000000
        if self._saved_ns is not None:
            return self
        self._saved_ns = os.open("/proc/self/ns/ipc", os.O_RDONLY)
        target = os.open("/proc/%d/ns/ipc" % self.launcher_pid, os.O_RDONLY)
        try:
            if libc.setns(target, clone_newipc) != 0:
                err = ctypes.get_errno()
                os.close(self._saved_ns)
                self._saved_ns = None
                raise NamespaceUnavailable("cannot join the terminal's IPC namespace: %s (only root may; "
                                           "otherwise run the tests under unshare -r -i)" % os.strerror(err))
        finally:
            os.close(target)
        return self

    def leave_namespace(self):
        if self._saved_ns is not None:
            import ctypes
            ctypes.CDLL(None).setns(self._saved_ns, 0x08000000)
            os.close(self._saved_ns)
            self._saved_ns = None

    # ---- the application ---------------------------------------------------------
    def run(self, argv, env=None, trace=None, cwd=None):
        """Starts a program on the terminal (under zel-trace unless trace=False)."""
        argv = [str(a) for a in ([argv] if isinstance(argv, str) else argv)]
        if os.sep not in argv[0]:
            try:
                argv[0] = self.program(argv[0])
            except SimError:
                pass
        full_env = dict(os.environ)
        # A Python application finds the bindings and the libraries of this build.
        full_env["PYTHONPATH"] = os.pathsep.join(filter(None, [_PACKAGE_PARENT, full_env.get("PYTHONPATH")]))
        if self.build_dir:
            full_env.setdefault("ZEL_LIBRARY_PATH", self.build_dir)
        full_env.update(env or {})
        self._check_runnable(argv[0], full_env, cwd)
        name = os.path.basename(argv[0])
        n = len(self.apps) + 1
        base = os.path.join(self.workdir, "app%d" % n)
        trace_path = None
        if self.use_trace if trace is None else trace:
            trace_path = base + ".trace.json"
            argv = [self.program("zel-trace"), "--json", "-o", trace_path, "--"] + argv
        if self.admission is not None:
            self.admission.expect_application()
        app = self._spawn(argv, base + ".stdout", base + ".stderr", trace_path, full_env, cwd, name)
        self.apps.append(app)
        return app

    def _check_runnable(self, program, env, cwd):
        """Raises SimError at once for a program that cannot start (zel-trace
        would start, and only then fail to run it)."""
        where = os.path.join(cwd or self.workdir, program) if os.sep in program else \
            shutil.which(program, path=env.get("PATH", os.defpath))
        if not where or not os.path.exists(where):
            raise SimError("cannot start %s: no such program%s" % (
                program, "" if os.sep in program else " on PATH (%s)" % env.get("PATH", os.defpath)))
        if os.path.isdir(where) or not os.access(where, os.X_OK):
            raise SimError("cannot start %s: %s" % (program, "a directory" if os.path.isdir(where)
                                                     else "not executable (chmod +x?)"))

    @property
    def app(self):
        """The program started last."""
        if not self.apps:
            raise SimError("no application was started on this terminal")
        return self.apps[-1]

    # ---- the cardholder: cards ----------------------------------------------------
    def present(self, *cards):
        """Cards enter the field; two or more at once collide."""
        self.picc.send("present", *cards)

    collide = present

    def remove(self, *cards):
        """Cards leave the field (all when none is named)."""
        self.picc.send("remove", *cards)

    def tap_card(self, card, duration="1s"):
        self.picc.send("tap", card, duration, timeout=30)

    def cards(self):
        return self.picc.send("cards")[0]

    def wait_for_reader(self, what, timeout=10):
        """Waits until the reader polls ("poll"), watches a removal ("removal"),
        detects before polling ("prepoll") or does nothing ("idle")."""
        self._control_wait(self.picc, what, timeout)

    # ---- the cardholder: screen, keys, signature, card data -------------------
    def tap(self, x, y):
        self.ui.send("tap", x, y)

    def press(self, caption):
        self.ui.send("press", caption)

    def key(self, *keys):
        """Keys: characters, enter, cancel, clear, f1-f4, up, down, or codes."""
        self.ui.send("key", *keys)

    def type(self, text):
        self.ui.send("type", text)

    def pick(self, list_id, index):
        self.ui.send("pick", list_id, index)

    def sign(self, strokes=None, size=None, file=None):
        """Signs the waiting (or the next) capture: a synthetic stroke, the
        strokes given (lists of (x, y) in the box's coordinates), or a file."""
        words = ["sign"]
        if size:
            words.append("%dx%d" % tuple(size))
        if strokes is not None:
            file = os.path.join(self.workdir, "strokes%d.txt" % time.monotonic_ns())
            with open(file, "w") as f:
                f.write("\n\n".join("\n".join("%d %d" % tuple(p) for p in s) for s in strokes) + "\n")
        if file:
            words.append(os.fspath(file))
        self.ui.send(*words)

    def card_data(self, pan, expiry=None, csc=None):
        """Types card data for the waiting (or the next) card-data entry."""
        typed = [str(w) for w in (pan, expiry, csc) if w is not None]
        self.secrets.extend(typed)
        self.ui.send("card", *typed, secret=True)

    def cancel_card_data(self):
        self.ui.send("card", "cancel")

    def wait_for_ui(self, what, timeout=10):
        """Waits until the application waits for an "event", a "touch", a one-shot
        "signature", card data ("pan"), or a started "capture"."""
        self._control_wait(self.ui, what, timeout)

    def _control_wait(self, control, what, timeout):
        try:
            control.send("wait", what, "%dms" % int(timeout * 1000), timeout=timeout + 5,
                         abort=lambda: self._gone("while waiting for %r" % what))
        except SimError as e:
            if "timed out" not in str(e):
                raise
            raise WaitTimeout("no %r within %.1f s; the screen shows: %s" % (what, timeout, self.describe())) \
                from None

    # ---- what the terminal shows --------------------------------------------------
    def screen(self) -> Screen:
        return parse_screen(self.ui.send("screen")[0])

    def texts(self) -> List[str]:
        return self.screen().texts

    def describe(self):
        """What the screen shows, and how the application ended if it did."""
        return self.describe_screen() + self._ended()

    def _ended(self):
        if not self.apps or self.app.running:
            return ""
        last = self.app.tail(1)
        return "; the application ended with status %s%s" % (
            self.app.returncode, " (%s)" % last[0] if last else "")

    def _all_ended(self):
        return bool(self.apps) and not any(a.running for a in self.apps)

    def _gone(self, doing):
        """When every program started here has ended, the reason a wait ends
        now: how the last one ended, the end of its stderr, the screen."""
        if not self._all_ended():
            return None
        app = self.app
        said = app.tail(5)
        return "%s ended with status %s %s%s; the screen shows: %s" % (
            app.name, app.returncode, doing,
            "; its stderr ended with:\n    " + "\n    ".join(said) if said else " (nothing on its stderr)",
            self.describe_screen())

    def describe_screen(self):
        try:
            return str(self.screen())
        except SimError as e:
            return "(no screen: %s)" % e

    def screenshot(self, path=None) -> bytes:
        """The screen as PNG; also written to path when given."""
        path = os.fspath(path) if path else os.path.join(self.workdir, "shot.png")
        self.ui.send("shot", path)
        with open(path, "rb") as f:
            return f.read()

    def wait_for_text(self, text, timeout=5, exact=False):
        """Waits until an object of the screen shows text (or contains it);
        returns that object."""
        deadline = time.monotonic() + timeout
        while True:
            ended = self._all_ended()  # before the look: a screen seen after the end is the last
            shown = self.screen()
            for o in shown.objects:
                if o.text is not None and (o.text == text if exact else text in o.text):
                    return o
            if ended:
                raise ApplicationExited(self._gone("before %r was on the screen" % text))
            if time.monotonic() >= deadline:
                raise WaitTimeout("%r was not on the screen within %.1f s; it showed: %s%s"
                                  % (text, timeout, shown, self._ended()))
            time.sleep(0.02)

    def wait_until(self, condition, timeout=5, what="the condition"):
        """Waits until condition(screen) is true; returns the screen."""
        deadline = time.monotonic() + timeout
        while True:
            ended = self._all_ended()
            shown = self.screen()
            if condition(shown):
                return shown
            if ended:
                raise ApplicationExited(self._gone("before %s held" % what))
            if time.monotonic() >= deadline:
                raise WaitTimeout("%s did not hold within %.1f s; the screen showed: %s%s"
                                  % (what, timeout, shown, self._ended()))
            time.sleep(0.02)

    def beeps(self):
        """Every beep so far: (milliseconds, hertz)."""
        return [(int(d), int(f)) for d, f in _BEEP.findall(_read(self.ui_log))]

    def leds(self):
        """The virtual LEDs: {number: state} as last set."""
        return {int(n): int(s) for n, s in _LED.findall(_read(self.ui_log))}

    # ---- what the application did ---------------------------------------------------
    def trace(self, app=None):
        """The records of the application's zel-trace JSON trace."""
        app = app or self.app
        if not app.trace_path:
            raise SimError("%s ran without a trace" % app.name)
        records = []
        for line in _read(app.trace_path).splitlines():
            try:
                records.append(json.loads(line))
            except ValueError:
                pass  # a line the program was still writing when it was killed
        return records

    def exchanges(self, app=None, daemon=None):
        """The application's exchanges, decoded, in order: with both daemons,
        or with one, daemon="ui" or daemon="picc"."""
        if daemon not in (None, "ui", "picc"):
            raise ValueError("daemon is \"ui\" or \"picc\", not %r" % (daemon,))
        return [r for r in self.trace(app)
                if r.get("type") == "exchange" and daemon in (None, r.get("library"))]

    def commands(self, app=None, daemon=None):
        """The command names of the application's exchanges, in order (daemon as for exchanges)."""
        return [r["command"] for r in self.exchanges(app, daemon)]

    def logs(self):
        return {"uisim.log": _read(self.ui_log), "piccsim.log": _read(self.picc_log)}
