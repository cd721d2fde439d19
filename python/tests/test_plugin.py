"""The pytest plugin: the terminal fixture, its options, and what a failed
test's report carries."""
import os
import shutil
import subprocess
import sys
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
    # Uploaded elsewhere, the report still finds its files: their paths are its own.
    uploaded = pytester.path / "uploaded"
    shutil.move(str(pytester.path / "reports"), str(uploaded))
    report = ElementTree.parse(uploaded / "junit.xml")
    properties = {p.get("name"): p.get("value") for p in report.iter("property")}
    assert properties["zel-last-screen"] == "Top-up: present your card"
    assert properties["zel-screen.png"] == os.path.join("zel-artifacts", failed, "screen.png")
    for name, value in properties.items():
        if name != "zel-last-screen":
            assert (uploaded / value).is_file(), name
    # The same for a CI page that reads no attachment lines.
    markdown = subprocess.run([sys.executable, "-m", "zel.report", str(uploaded / "junit.xml")], env=dict(
        os.environ, PYTHONPATH=TREE), check=True, capture_output=True, text=True).stdout.splitlines()
    assert markdown[0].startswith("### ") and markdown[0].endswith("test_app.test_shows_the_top_up_then_fails")
    assert markdown[1:3] == ["", "Last screen: `Top-up: present your card`"]
    assert "- `%s`" % properties["zel-screen.png"] in markdown


@pytest.mark.parametrize("logging", ["no", "system-out"])
def test_the_failed_test_case_names_each_file_in_an_attachment_line(pytester, run_tests, logging):
    pytester.makeconftest("def pytest_runtest_call(item):\n    print('the test said this')\n")
    run_tests("-k", "fails", "-o", "junit_logging=" + logging, "--junitxml", "reports/junit.xml")
    [case] = [c for c in ElementTree.parse(pytester.path / "reports" / "junit.xml").iter("testcase")
              if c.find("failure") is not None]
    out = case.find("system-out").text.splitlines()
    where = os.path.join("reports", "zel-artifacts", "test_app.py_test_shows_the_top_up_then_fails")
    for name in ("screen.png", "uisim.log", "piccsim.log", "app1.trace.json"):
        assert "[[ATTACHMENT|%s]]" % os.path.join(where, name) in out   # on a line of its own
    assert ("the test said this" in out) == (logging == "system-out")  # the test's output is kept


def test_without_a_junit_report_the_files_stay_with_the_test(pytester, run_tests):
    result = run_tests("-k", "fails")
    result.assert_outcomes(failed=1, deselected=2)
    result.stdout.fnmatch_lines(["*zel terminal: files*", "*/terminal/failure/screen.png"])
