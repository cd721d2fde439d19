"""How a suite of application tests scales with pytest-xdist on this machine.

    python3 python/tests/terminal_scale.py BUILD [--modes 1,4,8,16,auto] [--tests 44]

Runs TESTS tests of the sample applications through the `terminal`
fixture at each `-n`, as this user and, when this user is root, as a
throwaway ordinary user at the same time (made here and removed again):
wall time, speed-up over `-n 1`, failures. Then the time to start one
terminal (Terminal.start: admission, namespace, both simulators
answering) and the resident memory of one (unshare, the launcher and both
simulators, no application). Prints a Markdown table; exit 1 when a test
failed anywhere.
"""
import argparse
import os
import pwd
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid
import xml.etree.ElementTree as ElementTree

PACKAGE = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir))
sys.path.insert(0, PACKAGE)

SUITE = '''\
import pytest


@pytest.mark.parametrize("n", range({top_ups}))
def test_a_top_up(terminal, n):
    topup = terminal.run(["zel-topup"])
    terminal.wait_for_reader("poll", timeout=10)
    terminal.present("transit")
    terminal.wait_for_text("Balance", timeout=10)
    assert topup.wait(10) == 0


@pytest.mark.parametrize("n", range({sales}))
def test_a_signed_sale(terminal, n):
    sale = terminal.run(["zel-sale", "--amount", "12.50"])
    terminal.wait_for_reader("poll", timeout=10)
    terminal.present("visa")
    terminal.wait_for_text("Approved - VISA CREDIT", timeout=10)
    terminal.remove("visa")
    terminal.wait_for_ui("signature", timeout=10)
    terminal.sign()
    assert sale.wait(10) == 0
'''


def pytest_run(build, directory, user, mode, name):
    report = os.path.join(directory, name, "junit.xml")  # its zel-artifacts beside it
    os.makedirs(os.path.dirname(report), exist_ok=True)
    if user:
        shutil.chown(os.path.dirname(report), user)
    argv = ["env", "PYTHONPATH=" + PACKAGE, "/usr/bin/python3", "-m", "pytest", "-q", "-p", "no:cacheprovider",
            "-p", "zel.pytest_plugin", "--zel-build=" + build, "-n", mode, "--junitxml", report,
            "--basetemp", os.path.join(directory, name, "tmp"), os.path.join(directory, "test_suite.py")]
    if user:
        argv = ["runuser", "-u", user, "--"] + argv
    log = open(os.path.join(directory, name + ".log"), "w")
    run = subprocess.Popen(argv, cwd=directory, stdout=log, stderr=subprocess.STDOUT)
    ended = []
    waiter = threading.Thread(target=lambda: ended.append((run.wait(), time.monotonic())))
    started = time.monotonic()
    waiter.start()
    return report, started, waiter, ended


def outcome(report, started, waiter, ended):
    waiter.join()
    wall = ended[0][1] - started
    try:
        suite = next(ElementTree.parse(report).iter("testsuite"))
        failed = int(suite.get("failures", 0)) + int(suite.get("errors", 0))
        passed = int(suite.get("tests", 0)) - failed - int(suite.get("skipped", 0))
    except (OSError, ElementTree.ParseError, StopIteration):
        failed, passed = -1, 0
    waits = [float(p.get("value")) for p in ElementTree.parse(report).iter("property")
             if p.get("name") == "zel-admission-wait"] if failed >= 0 else []
    return wall, passed, failed, waits


def start_time_and_memory(build, rounds=20):
    from zel.sim import Terminal
    times, rss = [], []
    for n in range(rounds):
        work = tempfile.mkdtemp(prefix="zel-scale-start-")
        t = Terminal(build_dir=build, workdir=work, history_interval=0)
        began = time.monotonic()
        t.start()
        times.append(time.monotonic() - began)
        if n == rounds - 1:
            rss = resident_kib(t._launcher.pid)
        t.stop()
        shutil.rmtree(work, ignore_errors=True)
    return statistics.median(times), max(times), rss


def resident_kib(top):
    """VmRSS of top and every process below it, in KiB, by program."""
    parents = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                parents[int(pid)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            pass
    tree, grew = {top}, True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in tree and pid not in tree:
                tree.add(pid)
                grew = True
    found = {}
    for pid in tree:
        try:
            with open("/proc/%d/status" % pid) as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            name = fields["Name"].strip()
            found[name] = found.get(name, 0) + int(fields.get("VmRSS", "0 kB").split()[0])
        except (OSError, KeyError, ValueError):
            pass
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--modes", default="1,4,8,16,auto")
    parser.add_argument("--tests", type=int, default=44)
    parser.add_argument("--keep", metavar="DIR", help="keep the suite, its logs and reports in DIR")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    directory = args.keep or tempfile.mkdtemp(prefix="zel-scale-")
    os.makedirs(directory, exist_ok=True)
    os.chmod(directory, 0o755)
    with open(os.path.join(directory, "test_suite.py"), "w") as f:
        f.write(SUITE.format(top_ups=args.tests // 2, sales=args.tests - args.tests // 2))
    other = None
    if os.geteuid() == 0:
        other = "zels%s" % uuid.uuid4().hex[:8]
        subprocess.run(["useradd", "--no-create-home", "--home-dir", "/nonexistent", "--shell", "/bin/sh", other],
                       check=True)
        shutil.chown(directory, other)
    users = [("root" if os.geteuid() == 0 else pwd.getpwuid(os.geteuid()).pw_name, None)] + \
        ([("an ordinary user", other)] if other else [])
    rows, first, bad = [], {}, False
    try:
        for mode in args.modes.split(","):
            runs = [(label, pytest_run(build, directory, user, mode, "%s-%s" % (user or "self", mode)))
                    for label, user in users]
            for label, run in runs:
                wall, passed, failed, waits = outcome(*run)
                first.setdefault(label, wall)
                bad |= failed != 0
                rows.append("| %s | `-n %s` | %.1f s | %.1f | %d | %s | %d tests, at most %.1f s |" % (
                    label, mode, wall, first[label] / wall, passed, failed if failed >= 0 else "no report",
                    len(waits), max(waits, default=0)))
        median, worst, rss = start_time_and_memory(build)
    finally:
        if other:
            uid = pwd.getpwnam(other).pw_uid
            subprocess.run(["userdel", other], check=False)
            shutil.rmtree("/tmp/zel-%d" % uid, ignore_errors=True)
        if not args.keep:
            shutil.rmtree(directory, ignore_errors=True)
    print("%d tests (half top-ups, half signed sales) through the `terminal` fixture, %d CPUs; "
          "the users' runs at the same time:" % (args.tests, os.cpu_count()))
    print()
    print("| User | pytest-xdist | Wall time | Speed-up over `-n 1` | Passed | Failed | Waited for admission |")
    print("|---|---|---|---|---|---|---|")
    print("\n".join(rows))
    print()
    print("Start of one terminal (Terminal.start, 20 times): median %.0f ms, slowest %.0f ms (goal: under 100 ms)."
          % (median * 1000, worst * 1000))
    print("Resident memory of one started terminal (VmRSS, no application): %d KiB (%s)." % (
        sum(rss.values()), ", ".join("%s %d KiB" % kv for kv in sorted(rss.items()))))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
