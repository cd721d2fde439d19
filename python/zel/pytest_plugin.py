"""The pytest plugin of the simulated terminal (entry point pytest11).

A test that takes the `terminal` fixture gets a started zel.sim.Terminal
of its own, stopped after the test. Its settings come from the command
line (--zel-build, --zel-bin, --zel-cards, --zel-artifacts) and may be changed per
test with a marker:

    @pytest.mark.zel_terminal(timeout_unit=20, cards=[{"name": "x", "uid": "01020304"}])
    def test_no_signature(terminal): ...

When a test fails while its terminal runs, the terminal's last screen
(text and PNG), the screens seen before it, both simulators' logs and the
application's trace are written as files beside pytest's --junitxml
report (or into --zel-artifacts), named in the report's properties (by
paths relative to the report, which hold once CI has uploaded both) and
shown in its sections. Each file holds at most the last ARTIFACT_BYTES
of what it copies, and is made anew, never through a link. Card data
typed on the terminal is masked in every report. The report's test case
also gets a line [[ATTACHMENT|path]] per file in its system-out, which
Jenkins (JUnit Attachments) and GitLab read to show the screenshot and
the logs beside the failure; these paths are relative to the directory
pytest was started in (a CI job's checkout), or absolute for a file
outside it. A terminal that waited for room in the user's message queue
budget says so in the report (property zel-admission-wait, in seconds).
"""
import errno
import json
import os
import re
import tempfile
import xml.etree.ElementTree as ElementTree

import pytest

from zel._room import open_own_directory
from zel.report import FILE_PROPERTY, LAST_SCREEN
from zel.sim import SimError, Terminal, _tail, mask

ARTIFACT_BYTES = 1 << 20



def pytest_addoption(parser):
    group = parser.getgroup("zel", "the simulated terminal (zel.sim)")
    group.addoption("--zel-build", metavar="DIR", default=os.environ.get("ZEL_BUILD_DIR"),
                    help="a build tree whose sim/, tools/ and examples/ hold the programs and whose "
                         "libraries the bindings load (default: ZEL_BUILD_DIR, else the installed ones)")
    group.addoption("--zel-bin", metavar="DIR", default=os.environ.get("ZEL_BIN_DIR"),
                    help="where the installed simulators, zel-trace and samples are, when not on PATH "
                         "(default: ZEL_BIN_DIR); its ../share/zel/cards holds the default card file")
    group.addoption("--zel-cards", metavar="FILE", default=os.environ.get("ZEL_CARDS"),
                    help="the card file of the simulated reader (default: the desk cards)")
    group.addoption("--zel-artifacts", metavar="DIR", default=None,
                    help="where a failed test's screen, logs and trace go (default: beside --junitxml)")


def pytest_configure(config):
    config.addinivalue_line("markers", "zel_terminal(**options): options of the test's zel.sim.Terminal")
    build = config.getoption("zel_build")
    if build:
        build = os.path.abspath(build)
        config.option.zel_build = build
        # The bindings load the libraries of the same build as the simulators.
        os.environ.setdefault("ZEL_LIBRARY_PATH", build)


@pytest.fixture
def terminal(request, tmp_path):
    """A started simulated terminal of this test's own."""
    config = request.config
    options = {"build_dir": config.getoption("zel_build"), "bin_dir": config.getoption("zel_bin"),
               "cards": config.getoption("zel_cards"),
               "workdir": str(tmp_path / "terminal")}
    marker = request.node.get_closest_marker("zel_terminal")
    if marker:
        options.update(marker.kwargs)
    t = Terminal(**options)
    request.node._zel_terminal = t
    t.start()
    try:
        yield t
    finally:
        t.stop()


def _junit_file(config):
    xml = getattr(config.option, "xmlpath", None)
    return os.path.abspath(xml) if xml else None


def _artifact_dir(item):
    config = item.config
    base = config.getoption("zel_artifacts")
    xml = _junit_file(config)
    if not base and xml:
        base = os.path.join(os.path.dirname(xml), "zel-artifacts")
    if not base:
        return None
    # Named from where pytest was started, as the reader of the report sees the tests.
    test = "%s_%s" % (os.path.relpath(str(item.path), str(config.invocation_params.dir)), item.name)
    return os.path.join(base, re.sub(r"[^\w.-]+", "_", test).strip("_"))


def _private_directory(where):
    """A directory of this user's own at where, or beside it when another user
    took that name (a shared, world-writable --zel-artifacts): its fd and path.
    Nobody else can then put a link where a file is written."""
    parent, name = os.path.split(where)
    os.makedirs(parent, exist_ok=True)
    try:
        return open_own_directory(where, 0o755, others_may=0o055), where
    except OSError as e:
        if e.errno not in (errno.ELOOP, errno.ENOTDIR, errno.EPERM):
            raise
    where = tempfile.mkdtemp(prefix=name + "-", dir=parent)
    return os.open(where, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC), where


def _collect(item, t):
    """Writes what the failed test's terminal showed and did; (name, path) pairs."""
    try:
        dir_fd, where = _private_directory(_artifact_dir(item) or os.path.join(t.workdir, "failure"))
    except OSError:  # a folder of another user's, say: the files stay with the test
        dir_fd, where = _private_directory(os.path.join(t.workdir, "failure"))
    files = []

    def put(name, data):
        try:
            os.unlink(name, dir_fd=dir_fd)  # one of an earlier run: ours, in our own directory
        except FileNotFoundError:
            pass
        fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644,
                     dir_fd=dir_fd)
        with open(fd, "wb") as f:
            f.write(data if isinstance(data, bytes) else mask(data, t.secrets).encode())
        files.append((name, os.path.join(where, name)))

    def put_tail(name, path):
        text, skipped = _tail(path, ARTIFACT_BYTES)
        put(name, ("(the first %d bytes are left out)\n" % skipped if skipped else "") + text)

    try:
        screen = None
        try:
            screen = t.screen()
            put("screen.txt", "\n".join("%d %s %d,%d %dx%d %s %s" % (o.id, o.kind, o.x, o.y, o.width, o.height,
                                                                     json.dumps(o.text), o.state)
                                        for o in screen.objects) + "\n")
            put("screen.png", t.screenshot())  # written by the simulator into the terminal's own directory
        except (SimError, OSError) as e:
            put("screen.txt", "(the screen could not be read: %s)\n" % e)
        put("history.txt", "".join("%d: %s\n" % (i, s) for i, s in enumerate(t.history)))
        put_tail("uisim.log", t.ui_log)
        put_tail("piccsim.log", t.picc_log)
        for n, app in enumerate(t.apps, 1):
            if app.trace_path and os.path.exists(app.trace_path):
                put_tail("app%d.trace.json" % n, app.trace_path)
            put_tail("app%d.stdout" % n, app.stdout_path)
            put_tail("app%d.stderr" % n, app.stderr_path)
    finally:
        os.close(dir_fd)
    return screen, files


def _scrub(report, secrets):
    """Masks typed card data in what the report shows: the traceback quotes
    the test's own lines, and the messages of what failed."""
    if report.longrepr is not None:
        text = str(report.longrepr)
        masked = mask(text, secrets)
        if masked != text:
            report.longrepr = masked
    report.sections = [(title, mask(body, secrets)) for title, body in report.sections]


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    t = getattr(item, "_zel_terminal", None)
    if t is None:
        return
    if call.when == "call" and t.admission_wait >= 0.01:
        item.user_properties.append(("zel-admission-wait", "%.2f" % t.admission_wait))
        report.sections.append(("zel terminal: admission", "waited %.2f s for room in the user's message "
                                "queue budget (RLIMIT_MSGQUEUE)" % t.admission_wait))
    if t.secrets:
        _scrub(report, t.secrets)
    if not report.failed or call.when != "call":
        return
    screen, files = _collect(item, t)
    report.sections.append(("zel terminal: last screen", str(screen) if screen else "(not read)"))
    report.sections.append(("zel terminal: files", "\n".join(path for _, path in files)))
    # The junit report writes the properties the test item holds at its teardown.
    xml = _junit_file(item.config)
    item.user_properties.append((LAST_SCREEN, str(screen) if screen else "(not read)"))
    item.user_properties.extend((FILE_PROPERTY + name, os.path.relpath(path, os.path.dirname(xml)) if xml else path)
                                for name, path in files)


def _attachment(path, start):
    """path as an attachment line names it: from start, unless it lies outside."""
    relative = os.path.relpath(path, start)
    return path if relative.startswith(os.pardir + os.sep) else relative


@pytest.hookimpl(trylast=True)  # after the junit report is written
def pytest_sessionfinish(session):
    xml = _junit_file(session.config)
    if not xml or not os.path.isfile(xml):
        return
    tree = ElementTree.parse(xml)
    start, changed = str(session.config.invocation_params.dir), False
    for case in tree.iter("testcase"):
        files = [p.get("value") for p in case.iter("property")
                 if p.get("name", "").startswith(FILE_PROPERTY) and p.get("name") != LAST_SCREEN]
        if not files:
            continue
        lines = "".join("[[ATTACHMENT|%s]]\n" % _attachment(os.path.join(os.path.dirname(xml), f), start)
                        for f in files)
        out = case.find("system-out")
        if out is None:
            out = ElementTree.SubElement(case, "system-out")
        out.text = (out.text or "") + ("\n" if out.text and not out.text.endswith("\n") else "") + lines
        changed = True
    if changed:
        tree.write(xml, encoding="utf-8", xml_declaration=True)
