"""Starts processes inside the IPC namespace it runs in, for zel.sim.

zel.sim.Terminal runs this under unshare(1), so that every process it
starts (the simulators, the application) meets the others' queues and no
one else's. One JSON object a line in each direction:

    in:  {"id": N, "argv": [...], "env": {...}, "cwd": D, "stdout": F, "stderr": F}
    out: {"id": N, "pid": P} or {"id": N, "error": TEXT}, then {"id": N, "exit": STATUS}

STATUS is a return code (-N for signal N). At the end of its input the
launcher stops what still runs (SIGTERM, then SIGKILL after 5 s) and exits.
"""
import json
import os
import signal
import subprocess
import sys
import threading

_out_lock = threading.Lock()
_children = []


def _say(obj):
    with _out_lock:
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()


def _spawn(req):
    try:
        with open(req["stdout"], "ab") as out, open(req["stderr"], "ab") as err:
            child = subprocess.Popen(req["argv"], env=req.get("env"), cwd=req.get("cwd"),
                                     stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                     start_new_session=True)
    except OSError as e:
        _say({"id": req["id"], "error": "%s: %s" % (req["argv"][0], e.strerror)})
        return
    _children.append(child)
    _say({"id": req["id"], "pid": child.pid})
    threading.Thread(target=lambda: _say({"id": req["id"], "exit": child.wait()}), daemon=True).start()


def _stop_all():
    for child in _children:
        if child.poll() is None:
            child.send_signal(signal.SIGTERM)
    for child in _children:
        try:
            child.wait(5)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()


def main():
    _say({"ready": os.getpid()})
    for line in sys.stdin:
        if line.strip():
            _spawn(json.loads(line))
    _stop_all()


if __name__ == "__main__":
    main()
