"""The pytest plugin: the terminal fixture, its options, and what a failed
test's report carries."""
import os
import xml.etree.ElementTree as ElementTree
from importlib.metadata import entry_points

import pytest

pytest_plugins = ["pytester"]
TREE = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir))

TESTS = '''
import pytest

def test_shows_the_top_up_then_fails(terminal):
    terminal.run(["zel-topup"])
    terminal.wait_for_text("present your card", timeout=10)
    assert terminal.texts() == ["something else"]

def test_passes_on_the_cards_given(terminal):
    terminal.present("only")
    assert "card only" in terminal.cards()

@pytest.mark.zel_terminal(geometry="480x272")
def test_the_marker_sets_the_terminal(terminal):
    assert (terminal.screen().width, terminal.screen().height) == (480, 272)
'''


@pytest.fixture
def run_tests(pytester, monkeypatch, request):
    monkeypatch.setenv("PYTHONPATH", TREE)
    pytester.makepyfile(test_app=TESTS)
    pytester.path.joinpath("cards.json").write_text('{"cards": [{"name": "only", "uid": "01020304"}]}')
    plugin = [] if any(ep.value == "zel.pytest_plugin" for ep in entry_points(group="pytest11")) \
        else ["-p", "zel.pytest_plugin"]
    build = request.config.getoption("zel_build")

    def run(*args):
        return pytester.runpytest_subprocess(*plugin, *(["--zel-build", build] if build else []),
                                             "--zel-cards", "cards.json", *args)
    return run


def test_a_failed_test_leaves_its_screen_logs_and_trace_beside_the_junit_report(pytester, run_tests):
    result = run_tests("--junitxml", "reports/junit.xml")
    result.assert_outcomes(passed=2, failed=1)
    result.stdout.fnmatch_lines(["*zel terminal: last screen*", "Top-up: present your card"])
    artifacts = pytester.path / "reports" / "zel-artifacts"
    [failed] = os.listdir(artifacts)
    assert failed == "test_app.py_test_shows_the_top_up_then_fails"
    files = artifacts / failed
    assert '"Top-up: present your card"' in (files / "screen.txt").read_text()
    assert (files / "screen.png").read_bytes()[:4] == b"\x89PNG"
    assert "Top-up: present your card" in (files / "history.txt").read_text()
    assert "UID_CMD_TYPE_DISPLAY_MESSAGE_PROMPT" in (files / "uisim.log").read_text()
    assert "PICCD_CMD_START_POLLING" in (files / "app1.trace.json").read_text()
    assert (files / "piccsim.log").exists()
    report = ElementTree.parse(pytester.path / "reports" / "junit.xml")
    properties = {p.get("name"): p.get("value") for p in report.iter("property")}
    assert properties["zel-last-screen"] == "Top-up: present your card"
    assert properties["zel-screen.png"] == str(files / "screen.png")
    assert properties["zel-app1.trace.json"] == str(files / "app1.trace.json")


def test_without_a_junit_report_the_files_stay_with_the_test(pytester, run_tests):
    result = run_tests("-k", "fails")
    result.assert_outcomes(failed=1, deselected=2)
    result.stdout.fnmatch_lines(["*zel terminal: files*", "*/terminal/failure/screen.png"])
