#!/usr/bin/env python3
"""trace_hostile_test.py TOOLS PROBE [EMULATOR...] - zel-trace under programs
that work against it: one that takes the trace's descriptor number for a
socket of its own receives no record on it; one traced into an output
nobody reads runs to its end, and the trace then says how many records it
lost, and a tool stuck on that output ends on a second interrupt; a
program that is not found, a set-user-ID one and one that leaves a child
running behind it each get a one-line reason."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

tools, probe = sys.argv[1], sys.argv[2]
emulator = sys.argv[3:]
trace = emulator + [os.path.join(tools, "zel-trace")]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("trace_hostile_test: " + what, file=sys.stderr)


def run(args, out, timeout=30):
    """The trace of args; a run that does not end in time is stopped, with
    everything it started, and counts as a failure."""
    p = subprocess.Popen(trace + ["-o", out, "--"] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, start_new_session=True)
    try:
        stdout, stderr = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        stdout, stderr = p.communicate()
        stderr += "(still running after %d s: stopped)" % timeout
    return subprocess.CompletedProcess(p.args, p.returncode, stdout, stderr)


work = tempfile.mkdtemp(prefix="zel-trace-hostile-")
try:
    # A socket of the program's own under the trace's old number.
    # An emulated probe cannot exec a copy of itself (the kernel runs it
    # without the emulator): the copy's case needs the target itself.
    modes = ("reuse", "reuse-raw") if emulator else ("reuse", "reuse-raw", "reuse-exec")
    if emulator:
        print("trace_hostile_test: emulated: the exec'd copy's case is not tried")
    for mode in modes:
        r = run(emulator + [probe, mode], os.path.join(work, mode))
        check(r.returncode == 0, "%s: the program's own socket got trace records: %s" % (mode, r.stderr.strip()))

    # An output that is never read: the program must not wait for it.
    fifo = os.path.join(work, "fifo")
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    done = os.path.join(work, "done")
    script = '"$@"; echo $? > ' + done
    tracer = subprocess.Popen(trace + ["-o", fifo, "--", "sh", "-c", script, "sh"] + emulator + [probe, "many", "5000"],
                              start_new_session=True)
    deadline = time.monotonic() + 30
    while not os.path.exists(done) and time.monotonic() < deadline and tracer.poll() is None:
        time.sleep(0.1)
    time.sleep(0.2)
    check(os.path.exists(done) and open(done).read().strip() == "0",
          "the program stopped while its trace was not read")
    if not os.path.exists(done):
        os.killpg(tracer.pid, signal.SIGKILL)
    os.set_blocking(reader, True)
    text = b""
    while chunk := os.read(reader, 1 << 16):
        text += chunk
    os.close(reader)
    tracer.wait()
    lost = [l for l in text.decode(errors="replace").splitlines() if l.startswith("lost: ")]
    check(len(lost) == 1 and int(lost[0].split()[1]) > 0, "the trace does not say it lost records: %r" % lost)

    # A tool stuck on an output nobody reads ends on a second interrupt.
    stuck = os.path.join(work, "stuck")
    os.mkfifo(stuck)
    reader = os.open(stuck, os.O_RDONLY | os.O_NONBLOCK)
    # The program ends first, so that its queues are gone when the tool is stopped.
    ended = os.path.join(work, "ended")
    tracer = subprocess.Popen(trace + ["-o", stuck, "--", "sh", "-c", '"$@"; echo $? > ' + ended, "sh"] +
                              emulator + [probe, "many", "2000"], start_new_session=True)
    deadline = time.monotonic() + 30
    while not os.path.exists(ended) and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(0.2)
    for _ in range(2):
        tracer.send_signal(signal.SIGTERM)
        time.sleep(0.2)
    try:
        tracer.wait(timeout=10)
    except subprocess.TimeoutExpired:
        check(False, "a second SIGTERM does not end a tool whose output nobody reads")
        os.killpg(tracer.pid, signal.SIGKILL)
        tracer.wait()
    os.close(reader)

    # Not found: the reason, the status 127, no summary of nothing.
    missing = os.path.join(work, "no-such-program")
    r = run([missing], os.path.join(work, "missing"))
    check(r.returncode == 127, "a missing program exits %d" % r.returncode)
    check(("cannot run %s: No such file or directory; nothing traced" % missing) in r.stderr,
          "no reason for a missing program: " + r.stderr)

    # A child that outlives the traced program.
    r = run(["sh", "-c", "sleep 1 & exit 0"], os.path.join(work, "orphan"))
    check(r.returncode == 0 and "has ended, but a process it started still runs" in r.stderr,
          "no reason for a process left running: " + r.stderr)

    # A set-user-ID program (another user's), into which nothing is preloaded.
    if os.geteuid() == 0 and not emulator:
        setuid = os.path.join(work, "setuid-true")
        shutil.copy(shutil.which("true"), setuid)
        os.chmod(work, 0o755)
        os.chown(setuid, 65534, 65534)
        os.chmod(setuid, 0o4755)
        r = run([setuid], os.path.join(work, "setuid"))
        mount = os.statvfs(work)
        if mount.f_flag & os.ST_NOSUID:
            print("trace_hostile_test: %s is mounted nosuid: the set-user-ID case is not tried" % work)
        else:
            check("nothing traced: %s is set-user-ID" % setuid in r.stderr,
                  "no reason for a set-user-ID program: " + r.stderr)
    else:
        print("trace_hostile_test: not root (or emulated): the set-user-ID case is not tried")
finally:
    shutil.rmtree(work, ignore_errors=True)

if failures:
    sys.exit(1)
print("trace_hostile_test: passed")
