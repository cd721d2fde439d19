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


CARD_TESTS = '''
import sys

def test_types_an_expiry_a_digit_short(terminal):
    terminal.card_data("5500000000000004", "931", "123")

def test_fails_after_typing_a_number_with_spaces(terminal):
    terminal.card_data("5500 0000 0000 0004", "1231", "123")
    number = "5500 0000 0000 0004"
    assert number.isdigit(), "not digits: " + number
'''


def test_typed_card_data_never_reaches_the_report(pytester, run_tests):
    pytester.makepyfile(test_app=CARD_TESTS)
    result = run_tests("--junitxml", "reports/junit.xml", "-l")
    result.assert_outcomes(failed=2)
    said = result.stdout.str() + (pytester.path / "reports" / "junit.xml").read_text()
    for files in (pytester.path / "reports" / "zel-artifacts").iterdir():
        said += "".join(f.read_text(errors="replace") for f in files.iterdir())
    for secret in ("5500000000000004", "5500 0000 0000 0004", "931", "1231"):
        assert secret not in said
    assert "****************" in said


NOISY = '''
import sys

def test_an_application_that_writes_a_lot_then_fails(terminal, tmp_path):
    noisy = tmp_path / "noisy.py"
    noisy.write_text("for _ in range(80000):\\n    print('y' * 99)\\nprint('the last line')\\n")
    app = terminal.run([sys.executable, str(noisy)], trace=False)
    assert app.wait(30) == 0
    assert False
'''


def test_a_failed_tests_files_hold_only_the_end_of_a_large_output(pytester, run_tests):
    from zel.pytest_plugin import ARTIFACT_BYTES
    pytester.makepyfile(test_app=NOISY)
    run_tests("--zel-artifacts", "out").assert_outcomes(failed=1)
    [files] = (pytester.path / "out").iterdir()
    stdout = (files / "app1.stdout").read_text()
    assert stdout.startswith("(the first ") and stdout.endswith("the last line\n")
    assert len(stdout) <= ARTIFACT_BYTES + 64


def plant_link(test_dir, victim):
    test_dir.symlink_to(victim.parent, target_is_directory=True)


def plant_directory_of_another_user(test_dir, victim):
    test_dir.mkdir()
    (test_dir / "uisim.log").symlink_to(victim)
    os.chown(test_dir / "uisim.log", 65534, 65534, follow_symlinks=False)
    os.chown(test_dir, 65534, 65534)


def plant_open_directory(test_dir, victim):
    test_dir.mkdir()
    test_dir.chmod(0o777)
    (test_dir / "uisim.log").symlink_to(victim)


@pytest.mark.parametrize("plant", [plant_link, plant_directory_of_another_user, plant_open_directory])
def test_the_files_of_a_failed_test_never_follow_a_planted_link(pytester, run_tests, tmp_path, plant):
    if plant is plant_directory_of_another_user and os.geteuid() != 0:
        pytest.skip("planting another user's directory needs root")
    shared = pytester.path / "shared"
    shared.mkdir()
    shared.chmod(0o1777)
    victim = tmp_path / "victim" / "uisim.log"
    victim.parent.mkdir()
    victim.write_text("precious\n")
    plant(shared / "test_app.py_test_shows_the_top_up_then_fails", victim)
    run_tests("--zel-artifacts", str(shared), "-k", "fails").assert_outcomes(failed=1, deselected=2)
    assert victim.read_text() == "precious\n" and os.listdir(victim.parent) == ["uisim.log"]
    [written] = [d for d in shared.iterdir() if not d.is_symlink() and (d / "screen.txt").is_file()
                 and os.stat(d).st_uid == os.geteuid()]
    assert "UID_CMD_TYPE_DISPLAY_MESSAGE_PROMPT" in (written / "uisim.log").read_text()
