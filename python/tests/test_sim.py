"""zel.sim.Terminal: its namespace, its driving and reading, its errors."""
import os
import shutil
import socket
import stat
import sys
import textwrap
import time

import pytest

import zel.sim
from zel.sim import (ApplicationExited, Control, NamespaceUnavailable, SimError, Terminal, WaitTimeout, _quote,
                     parse_screen)


def test_the_screen_listing_becomes_objects():
    shown = parse_screen(textwrap.dedent('''\
        screen 480x272
        1 text 0,6 320x28 "Sale"
        2 amount 0,40 320x40 "EUR 12.50"
        3 checkbox 10,10 30x30 checked
        4 input 10,60 200x30 value "12 34" focus
        5 list 0,100 200x60 items 6 top 2 selected 4
        6 signature 10,120 300x110 waiting
        7 symbol 200,10 48x32 1/2
        events pending 3, beeps 1'''))
    assert (shown.width, shown.height, shown.pending_events, shown.beeps) == (480, 272, 3, 1)
    assert shown.texts == ["Sale", "EUR 12.50", "12 34"]
    assert [(o.kind, o.state) for o in shown.objects] == [
        ("text", ""), ("amount", ""), ("checkbox", "checked"), ("input", "value focus"),
        ("list", "items 6 top 2 selected 4"), ("signature", "waiting"), ("symbol", "1/2")]
    assert shown.objects[1].x == 0 and shown.objects[1].height == 40
    with pytest.raises(SimError):
        parse_screen("error: nothing")


def sale_on(terminal, card):
    sale = terminal.run(["zel-sale", "--poll-timeout", "5"])
    terminal.wait_for_reader("poll")
    terminal.present(card)
    terminal.wait_for_text("Card not supported" if card == "declined" else "Approved")
    return sale


def test_two_terminals_at_once_never_meet(tmp_path, request):
    build = request.config.getoption("zel_build")
    with Terminal(build_dir=build, workdir=str(tmp_path / "a")) as a, \
            Terminal(build_dir=build, workdir=str(tmp_path / "b")) as b:
        declined, approved = sale_on(a, "declined"), sale_on(b, "visa")
        assert declined.wait(10) == 1
        assert b.texts()[-1] == "Approved - VISA CREDIT" and approved.running
        assert "visa" not in a.logs()["piccsim.log"]


def test_a_wait_that_runs_out_says_what_the_screen_showed(terminal):
    app = terminal.run(["zel-topup"])
    terminal.wait_for_text("present your card", timeout=10)
    with pytest.raises(WaitTimeout, match=r"'Balance' was not on the screen within 0\.2 s; "
                                          r"it showed: Top-up: present your card$"):
        terminal.wait_for_text("Balance", timeout=0.2)
    with pytest.raises(WaitTimeout, match="zel-topup still runs after 0.1 s; the screen shows: Top-up"):
        app.wait(0.1)
    with pytest.raises(WaitTimeout, match="no 'signature' within 0.1 s; the screen shows: Top-up"):
        terminal.wait_for_ui("signature", timeout=0.1)
    app.kill()
    assert app.wait(5) != 0
    with pytest.raises(WaitTimeout, match="zel-topup ended with status"):
        terminal.wait_for_text("Balance", timeout=0)


def test_a_python_application_runs_on_the_terminal_and_is_traced(terminal, tmp_path):
    script = tmp_path / "hello.py"
    script.write_text(textwrap.dedent('''\
        import zel.ui
        with zel.ui.Client() as ui:
            ui.display_text((0, 0, 320, 30), "Hello from Python")
            ui.virtual_led(3, 1)
        raise SystemExit(3)
        '''))
    app = terminal.run([sys.executable, str(script)])
    assert app.wait(10) == 3, app.stderr
    assert terminal.texts() == ["Hello from Python"]
    assert terminal.leds() == {3: 1}
    assert terminal.commands() == ["UID_CMD_TYPE_DISPLAY_MESSAGE_PROMPT", "UID_CMD_TYPE_CL_VIRTUAL_LED"]
    assert terminal.screenshot()[:4] == b"\x89PNG"


def test_the_simulators_refusals_are_raised(terminal):
    with pytest.raises(SimError, match="zel-piccsim: present nosuch: .*nosuch"):
        terminal.present("nosuch")
    with pytest.raises(SimError, match="zel-uisim: key: "):
        terminal.key()


def test_programs_are_looked_up_in_the_bin_dir_then_the_build(tmp_path, monkeypatch, request):
    build = request.config.getoption("zel_build") or pytest.skip("needs --zel-build")
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "zel-uisim").symlink_to(os.path.join(build, "sim", "zel-uisim"))
    monkeypatch.setenv("PATH", str(tmp_path / "empty"))
    t = Terminal(cards=[], bin_dir=str(bin_dir), build_dir=build, workdir=str(tmp_path / "t"))
    assert t.program("zel-uisim") == str(bin_dir / "zel-uisim")
    assert t.program("zel-trace") == os.path.join(build, "tools", "zel-trace")
    bare = Terminal(cards=[], bin_dir=str(tmp_path / "empty"), workdir=str(tmp_path / "u"))
    with pytest.raises(SimError, match="zel-uisim not found in %s or on PATH" % (tmp_path / "empty")):
        bare.program("zel-uisim")


def fake_unshare(directory, message):
    path = directory / "unshare"
    path.write_text("#!/bin/sh\necho '%s' >&2\nexit 1\n" % message)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)


@pytest.mark.parametrize("unshare, reason", [
    (None, r"unshare\(1\) is missing"),
    ("unshare: unshare failed: Operation not permitted",
     r"not root, and unprivileged user namespaces are not allowed here .*Operation not permitted"),
])
def test_no_namespace_is_a_clear_error(tmp_path, monkeypatch, unshare, reason):
    if unshare:
        fake_unshare(tmp_path, unshare)
    monkeypatch.setenv("PATH", str(tmp_path))
    with pytest.raises(NamespaceUnavailable, match=reason):
        Terminal(workdir=str(tmp_path / "t")).start()


def test_the_history_holds_the_screens_shown_between_the_tests_looks(terminal):
    topup = terminal.run(["zel-topup"])
    terminal.wait_for_reader("poll", timeout=10)
    time.sleep(0.3)  # the cardholder takes a moment; the screen is looked at meanwhile
    terminal.present("transit")
    assert topup.wait(10) == 0
    time.sleep(0.3)
    assert [s.texts for s in terminal.history if s.texts] == [["Top-up: present your card"], ["Balance 15.00"]]


def test_the_history_keeps_a_screen_that_lived_for_a_moment(terminal, tmp_path):
    script = tmp_path / "flash.py"
    script.write_text(textwrap.dedent('''\
        import zel.ui
        with zel.ui.Client() as ui:
            shown = ui.display_text((0, 0, 320, 30), "Reading card...")
            ui.change_text(shown.id, "Approved")
        '''))
    app = terminal.run([sys.executable, str(script)], trace=False)
    assert app.wait(10) == 0, app.stderr
    assert [s.texts for s in terminal.history] == [[], ["Reading card..."], ["Approved"]]


def test_exchanges_are_asked_for_one_daemon_at_a_time(terminal):
    topup = terminal.run(["zel-topup"])
    terminal.wait_for_reader("poll", timeout=10)
    terminal.present("transit")
    assert topup.wait(10) == 0
    every = terminal.commands()
    ui, picc = terminal.commands(daemon="ui"), terminal.commands(daemon="picc")
    assert ui and all(c.startswith("UID_") for c in ui)
    assert "PICCD_CMD_START_POLLING" in picc and all(c.startswith("PICCD_") for c in picc)
    assert sorted(ui + picc) == sorted(every)
    with pytest.raises(ValueError, match="'PICC'"):
        terminal.exchanges(daemon="PICC")
@pytest.mark.parametrize("word, sent", [
    ("visa", "visa"), ("", '""'), ("two words", '"two words"'), ("tab\there", '"tab\there"'),
    ("#x", '"#x"'), ("caf\u00e9", "caf\u00e9"),
])
def test_a_control_word_is_sent_as_it_is_or_quoted(word, sent):
    assert _quote(word) == sent


@pytest.mark.parametrize("word", ["nl\nquit", 'say "hi"', 'end"', "cr\r", "nul\x00", "nel\x85", "del\x7f",
                                  "line\u2028sep", "para\u2029sep", "vt\x0b", "esc\x1b[2J"])
def test_a_control_word_that_would_break_the_line_is_refused(word):
    with pytest.raises(SimError, match="would end or split the control line"):
        _quote(word)


def test_a_card_name_cannot_make_the_simulator_quit(terminal):
    with pytest.raises(SimError):
        terminal.present('nl\nquit\n"')
    assert "card visa" in terminal.cards()


@pytest.fixture
def silent_simulator(tmp_path):
    """A control socket that takes the line and never answers: its backlog
    holds the connection, which nobody accepts."""
    path = str(tmp_path / "silent.sock")
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(4)

    class Silent(Control):
        def send(self, *words, **options):
            return super().send(*words, **dict(options, timeout=0.2))
    yield Silent(path, "zel-uisim")
    server.close()


CARDS = [("5500000000000004", "931", "123"),      # an expiry a digit short
         ("5500 0000 0000 0004", "1231", "123"),  # spaces in the number
         ("4111111111111111\n", "12/31", "9876"),  # a line break
         ("5500-0000-0000-0004", None, None)]


@pytest.mark.parametrize("card", CARDS)
def test_typed_card_data_never_reaches_an_exception(terminal, silent_simulator, card):
    secrets = [w.strip() for w in card if w] + ["5500000000000004", "4111111111111111"]
    with pytest.raises(SimError) as refused:
        terminal.card_data(*card)
    terminal.ui = silent_simulator
    with pytest.raises(SimError, match="card") as timed_out:  # or refused before it is sent
        terminal.card_data(*card)
    for said in (str(refused.value), str(timed_out.value)):
        assert not any(secret in said for secret in secrets if len(secret) >= 3), said


# Ends at once, with its status and the end of its stderr.
DIES = [sys.executable, "-c", "import sys; sys.stderr.write('starting\\ncannot open the reader\\n'); sys.exit(3)"]


@pytest.mark.parametrize("wait", [
    lambda t: t.wait_for_text("Balance", timeout=30),
    lambda t: t.wait_until(lambda screen: False, timeout=30, what="nothing"),
    lambda t: t.wait_for_ui("pan", timeout=30),
    lambda t: t.wait_for_reader("poll", timeout=30),
], ids=["text", "until", "ui", "reader"])
def test_every_wait_ends_at_once_when_the_application_has_ended(terminal, wait):
    terminal.run(DIES)
    started = time.monotonic()
    with pytest.raises(ApplicationExited, match=r"(?s)ended with status 3 .*cannot open the reader"):
        wait(terminal)
    assert time.monotonic() - started < 3


def test_a_wait_ends_only_when_every_program_has_ended(terminal):
    topup = terminal.run(["zel-topup"])
    terminal.run(DIES).wait(5)
    with pytest.raises(WaitTimeout) as late:
        terminal.wait_for_text("Balance", timeout=0.3)
    assert not isinstance(late.value, ApplicationExited) and topup.running


@pytest.fixture
def unrunnable(tmp_path):
    plain = tmp_path / "plain"
    plain.write_text("#!/bin/sh\n")
    (tmp_path / "folder").mkdir()
    return {"a missing path": (str(tmp_path / "missing"), "no such program"),
            "a name not on PATH": ("zel-no-such-program", "no such program on PATH"),
            "a file not executable": (str(plain), "not executable"),
            "a directory": (str(tmp_path / "folder"), "a directory")}


@pytest.mark.parametrize("case", ["a missing path", "a name not on PATH", "a file not executable", "a directory"])
@pytest.mark.parametrize("trace", [True, False])
def test_a_program_that_cannot_start_is_refused_at_once(terminal, unrunnable, case, trace):
    program, reason = unrunnable[case]
    started = time.monotonic()
    with pytest.raises(SimError, match="cannot start .*%s" % reason):
        terminal.run([program], trace=trace)
    assert time.monotonic() - started < 1 and not terminal.apps


STUBBORN = """\
trap '' TERM
setsid {python} -c 'import time; time.sleep(300)' {marker}-own-session &
{python} -c 'import signal, time; signal.signal(signal.SIGTERM, signal.SIG_IGN); time.sleep(300)' {marker}-deaf &
sleep 300
"""


def processes_named(marker):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if marker.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


@pytest.mark.parametrize("namespace", ["pid", "none"])
def test_nothing_the_application_started_outlives_the_terminal(tmp_path, request, monkeypatch, namespace):
    """A child in a session of its own, and a shell under zel-trace that ignores
    SIGTERM with its children: with a PID namespace, and without one (the
    launcher as their subreaper)."""
    if namespace == "none":
        unshare = shutil.which("unshare")
        plain = [unshare, "--ipc"] if os.geteuid() == 0 else [unshare, "--user", "--map-root-user", "--ipc"]
        monkeypatch.setattr(zel.sim, "namespace_command", lambda: plain)
    marker = "zel-stubborn-%d-%s" % (os.getpid(), namespace)
    script = tmp_path / "stubborn.sh"
    script.write_text(STUBBORN.format(python=sys.executable, marker=marker))
    t = Terminal(build_dir=request.config.getoption("zel_build"), workdir=str(tmp_path / "t")).start()
    try:
        t.run(["/bin/sh", str(script)])
        deadline = time.monotonic() + 10
        while len(processes_named(marker)) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        assert len(processes_named(marker)) == 2
    finally:
        t.stop()
    assert processes_named(marker) == []
