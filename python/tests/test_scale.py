"""Many terminals of many users on one machine: the room each takes in its
user's message queue budget, the wait for room, users and runs apart."""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import uuid
import xml.etree.ElementTree as ElementTree

import pytest

from zel import _room

PACKAGE = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir))
root_only = pytest.mark.skipif(os.geteuid() != 0, reason="makes a throwaway user (needs root)")


@pytest.fixture
def build(request):
    return request.config.getoption("zel_build") or pytest.skip("needs --zel-build")


@pytest.fixture
def other_user():
    """A throwaway ordinary user, removed again after the test."""
    name = "zelt%s" % uuid.uuid4().hex[:8]
    subprocess.run(["useradd", "--no-create-home", "--home-dir", "/nonexistent", "--shell", "/bin/sh", name],
                   check=True)
    try:
        yield name
    finally:
        subprocess.run(["userdel", name], check=False)
        shutil.rmtree("/tmp/zel-%d" % _uid(name), ignore_errors=True)


def _uid(name):
    import pwd
    try:
        return pwd.getpwnam(name).pw_uid
    except KeyError:
        return -1


@pytest.fixture
def shared_dir(other_user):
    """The throwaway user's working directory, which every user may read."""
    path = tempfile.mkdtemp(prefix="zel-scale-")
    os.chmod(path, 0o755)
    shutil.chown(path, other_user)
    yield path
    shutil.rmtree(path, ignore_errors=True)


def as_user(user, argv, limit=None):
    """argv as user (None: this one), with RLIMIT_MSGQUEUE set to limit bytes."""
    cmd = (["prlimit", "--msgqueue=%d:%d" % (limit, limit)] if limit else []) + argv
    return (["runuser", "-u", user, "--"] + cmd) if user else cmd


def test_the_room_kept_for_a_terminal_is_what_its_simulators_queues_take(terminal):
    if os.geteuid() != 0:
        pytest.skip("joining the terminal's namespace needs root")
    libc = ctypes.CDLL(None, use_errno=True)
    shapes = []
    terminal.enter_namespace()
    try:
        for name in (b"/uidCmdQ", b"/UIEventQ", b"/piccdCmdQ"):
            fd = _room._mq_open(name, os.O_RDONLY, 0, None)
            assert fd >= 0, name
            attr = _room._MqAttr()
            libc.mq_getattr(fd, ctypes.byref(attr))
            libc.mq_close(fd)
            shapes.append((attr.mq_maxmsg, attr.mq_msgsize))
    finally:
        terminal.leave_namespace()
    assert tuple(shapes) == _room.SIMULATOR_QUEUES


def test_a_limit_too_small_for_one_terminal_fails_at_once_and_says_what_to_change(build, tmp_path):
    code = textwrap.dedent('''\
        import time
        from zel.sim import SimError, Terminal
        t0 = time.monotonic()
        try:
            Terminal(build_dir=%r, workdir=%r).start()
        except SimError as e:
            print("%%.2f %%s" %% (time.monotonic() - t0, e))
        ''' % (build, str(tmp_path / "t")))
    r = subprocess.run(as_user(None, [sys.executable, "-c", code], limit=_room.TERMINAL_BYTES - 1),
                       capture_output=True, text=True, env=dict(os.environ, PYTHONPATH=PACKAGE), timeout=60)
    seconds, said = r.stdout.split(" ", 1)
    assert float(seconds) < 1, said
    for advice in ("needs %d bytes" % _room.TERMINAL_BYTES, "ulimit -q", "--ulimit msgqueue=", "limits.conf"):
        assert advice in said


WAITER = '''\
import sys, threading, time
from zel.sim import Terminal
build, workdir = sys.argv[1:3]
first = Terminal(build_dir=build, workdir=workdir + "/a").start()
second = Terminal(build_dir=build, workdir=workdir + "/b")
started = threading.Thread(target=second.start)
started.start()
time.sleep(1.0)
waiting = started.is_alive()
first.stop()
started.join(30)
print(waiting, "%.2f" % second.admission_wait, second.admission.others)
second.stop()
'''


@root_only
def test_a_terminal_waits_while_its_user_has_no_room_for_it(build, other_user, shared_dir):
    """Room for one terminal and not for two: the second waits until the first
    stops, then starts; the first's application's client queues, not made yet,
    stay reserved for it meanwhile."""
    script = os.path.join(shared_dir, "waiter.py")
    with open(script, "w") as f:
        f.write(WAITER)
    room = _room.TERMINAL_BYTES + _room.queue_bytes(_room.SIMULATOR_QUEUES) + \
        _room.queue_bytes(_room.APPLICATION_QUEUES) - 1024
    r = subprocess.run(as_user(other_user, ["env", "PYTHONPATH=" + PACKAGE, sys.executable, script, build,
                                            shared_dir + "/w"], limit=room),
                       capture_output=True, text=True, cwd=shared_dir, timeout=90)
    assert r.returncode == 0, r.stderr
    waiting, waited, others = r.stdout.split()
    assert waiting == "True" and float(waited) >= 0.9


SUITE = '''\
def test_topup_{n}(terminal):
    topup = terminal.run(["zel-topup"])
    terminal.wait_for_reader("poll", timeout=10)
    terminal.present("transit")
    assert topup.wait(10) == 0
'''


@root_only
def test_two_users_and_two_runs_of_one_user_at_once_all_pass(build, other_user, shared_dir):
    """Root and an ordinary user, with root's lock directory there already,
    and two runs of the user on a budget that holds one terminal at a time:
    every test passes, and a test that waited for room says so."""
    suite = []
    for n in range(3):
        suite.append(os.path.join(shared_dir, "test_topup_%d.py" % n))
        with open(suite[-1], "w") as f:
            f.write(SUITE.format(n=n))
    one_at_a_time = _room.TERMINAL_BYTES + _room.queue_bytes(_room.APPLICATION_QUEUES)

    def pytest_run(user, name, limit=None):
        report = os.path.join(shared_dir, name + ".xml")
        argv = ["env", "PYTHONPATH=" + PACKAGE, sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                "-p", "zel.pytest_plugin", "--zel-build=" + build, "--junitxml", report,
                "--basetemp", os.path.join(shared_dir, name)] + suite
        return report, subprocess.Popen(as_user(user, argv, limit), cwd=shared_dir, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)

    runs = [pytest_run(None, "root"), pytest_run(other_user, "user1", one_at_a_time),
            pytest_run(other_user, "user2", one_at_a_time)]
    waited = []
    for report, run in runs:
        out = run.communicate(timeout=180)[0]
        assert run.returncode == 0, out
        cases = list(ElementTree.parse(report).iter("testcase"))
        assert len(cases) == 3
        waited += [p.get("value") for p in ElementTree.parse(report).iter("property")
                   if p.get("name") == "zel-admission-wait"]
    assert waited, "no test of the user's two runs waited for room"
