"""Starts processes inside the namespaces it runs in, for zel.sim.

zel.sim.Terminal runs this under unshare(1), so that every process it
starts (the simulators, the application) meets the others' queues and no
one else's. One JSON object a line in each direction:

    in:  {"id": N, "argv": [...], "env": {...}, "cwd": D, "stdout": F, "stderr": F}
         {"signal": S, "id": N}   signal S to program N's process group
    out: {"id": N, "pid": P} or {"id": N, "error": TEXT}, then {"id": N, "exit": STATUS}
         {"id": N, "signalled": S}  once the signal is sent
         {"queue": NAME}          a queue of the simulators or an application, once made

STATUS is a return code (-N for signal N). At the end of its input the
launcher stops what still runs and exits. Nothing it started outlives
it: in a PID namespace of its own it is the namespace's first process,
whose end ends every process of the namespace; without one it is the
subreaper of everything it started, so that a child that made a session
of its own, or whose parent was killed, comes back to it and is killed.
"""
import ctypes
import json
import os
import signal
import subprocess
import sys
import threading
import time

from zel._room import APPLICATION_PREFIXES, SIMULATOR_NAMES, raise_limit

_out_lock = threading.Lock()
_children = {}  # pid -> (id, Popen)
_children_lock = threading.Lock()
_reaped = threading.Condition(_children_lock)
_PR_SET_CHILD_SUBREAPER = 36
_GRACE = 2.0  # seconds a program has to end on SIGTERM before it is killed


def _say(obj):
    with _out_lock:
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()


def _spawn(req):
    try:
        with open(req["stdout"], "ab") as out, open(req["stderr"], "ab") as err:
            with _children_lock:  # the reaper learns the pid before it can reap it
                child = subprocess.Popen(req["argv"], env=req.get("env"), cwd=req.get("cwd"),
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                         start_new_session=True)
                _children[child.pid] = (req["id"], child)
                _say({"id": req["id"], "pid": child.pid})  # before its exit can be said
    except OSError as e:
        _say({"id": req["id"], "error": "%s: %s" % (req["argv"][0], e.strerror)})


def _reap():
    """Waits for every process that ends here: the programs, and the orphans
    that come back to this launcher."""
    while True:
        try:
            pid, status = os.waitpid(-1, 0)
        except ChildProcessError:
            time.sleep(0.05)
            continue
        except InterruptedError:
            continue
        with _children_lock:
            known = _children.pop(pid, None)
            if known:
                known[1].returncode = os.waitstatus_to_exitcode(status)
                _say({"id": known[0], "exit": known[1].returncode})
            _reaped.notify_all()


def _signal(req):
    with _children_lock:
        targets = [pid for pid, (n, _) in _children.items() if n == req["id"]]
    for pid in targets:
        try:
            os.killpg(pid, req["signal"])
        except (ProcessLookupError, PermissionError):
            pass
    _say({"id": req["id"], "signalled": req["signal"]})


def _watch_queues():
    """Says each queue of the simulators and of an application that the
    namespace's programs make, once: the terminal keeps room for them in the
    user's budget until they exist. Only with a /proc of this PID
    namespace's own, where this is cheap; often while the simulators start."""
    seen, began = set(), time.monotonic()
    while True:
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                fds = os.listdir("/proc/%s/fd" % entry)
            except OSError:
                continue
            for fd in fds:
                try:
                    link = os.readlink("/proc/%s/fd/%s" % (entry, fd))
                except OSError:
                    continue
                if (link in SIMULATOR_NAMES or link.startswith(APPLICATION_PREFIXES)) and link not in seen:
                    seen.add(link)
                    _say({"queue": link})
        time.sleep(0.002 if time.monotonic() - began < 0.5 else 0.02)


def _orphans():
    """The processes whose parent is this launcher, other than its programs."""
    me, found = os.getpid(), []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except (OSError, IndexError):
                continue
            if int(fields[1]) == me:
                found.append(int(entry))
    return found


def _stop_all():
    with _children_lock:
        groups = list(_children)
    for pid in groups:
        for sig in (signal.SIGTERM, signal.SIGCONT):  # a paused program acts on it once it runs
            try:
                os.killpg(pid, sig)
            except (ProcessLookupError, PermissionError):
                pass
    deadline = time.monotonic() + _GRACE
    with _children_lock:
        while _children and _reaped.wait(max(0.0, deadline - time.monotonic())):
            pass
        groups = list(_children)
    for pid in groups:
        try:
            os.killpg(pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
    if os.getpid() == 1:
        # The first process of the namespace: this reaches every other one.
        try:
            os.kill(-1, signal.SIGKILL)
        except ProcessLookupError:
            pass
        return
    for _ in range(50):
        left = _orphans()
        if not left:
            break
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.02)


def main():
    # Whatever the user may, the simulators and the application may too
    # (RLIMIT_MSGQUEUE), and what they leave behind comes back here.
    raise_limit()
    ctypes.CDLL(None).prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    threading.Thread(target=_reap, daemon=True).start()
    if os.getpid() == 1:
        threading.Thread(target=_watch_queues, daemon=True).start()
    _say({"ready": os.getpid()})
    for line in sys.stdin:
        if line.strip():
            req = json.loads(line)
            if "signal" in req:
                _signal(req)
            else:
                _spawn(req)
    _stop_all()


if __name__ == "__main__":
    main()
