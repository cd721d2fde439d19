"""zel.sim.Terminal: its namespace, its driving and reading, its errors."""
import os
import stat
import sys
import textwrap
import time

import pytest

from zel.sim import NamespaceUnavailable, SimError, Terminal, WaitTimeout, parse_screen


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
