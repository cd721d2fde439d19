"""A recorded session becomes a pytest test, and a recording of the
sample sale replays green."""
import copy
import os
import sys
import textwrap
from importlib.metadata import entry_points

import pytest

from zel import record
from zel.sim import Terminal

pytest_plugins = ["pytester"]
TREE = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir))

# The sample sale as a person works it on the terminal's page.
SALE = {
    "program": ["zel-sale", "--amount", "12.50"],
    "steps": [
        {"screen": ["Sale", "EUR 12.50", "Present card"], "waiting": "poll", "action": {"present": ["visa"]}},
        {"screen": ["Sale", "EUR 12.50", "Approved - VISA CREDIT"], "waiting": "removal",
         "action": {"remove": ["visa"]}},
        {"screen": ["Sale", "EUR 12.50", "Please sign below"], "waiting": "signature",
         "action": {"sign": {"strokes": [[[20, 60], [80, 20], [140, 70]]]}}},
    ],
    "end": {"screen": ["Sale", "EUR 12.50", "Thank you"], "exit": 0},
}


@pytest.mark.parametrize("action, line", [
    ({"present": ["visa", "declined"]}, "terminal.present('visa', 'declined')"),
    ({"tap-card": "visa"}, "terminal.tap_card('visa')"),
    ({"key": ["cancel"]}, "terminal.key('cancel')"),
    ({"tap": [12, 34]}, "terminal.tap(12, 34)"),
    ({"sign": {}}, "terminal.sign()"),
    ({"sign": {"strokes": [[[1, 2], [3, 4]]]}}, "terminal.sign(strokes=[[(1, 2), (3, 4)]])"),
    ({"card-data": {"pan": 16, "expiry": 4, "csc": 3}},
     "terminal.card_data('4111111111111111', '1111', '111')  # placeholder digits"),
    ({"card-data": "cancel"}, "terminal.cancel_card_data()"),
])
def test_each_recorded_action_becomes_one_call(action, line):
    assert record._action(action) == line


@pytest.mark.parametrize("action", [{"shake": 1}, {"key": "a", "tap": [1, 2]}])
def test_an_action_it_does_not_know_is_refused(action):
    with pytest.raises(ValueError):
        record._action(action)


def test_each_screen_is_waited_for_whole_before_its_step():
    source = record.to_test(SALE)
    assert "    wait_for_screen(terminal, ['Sale', 'EUR 12.50', 'Present card'], 30)\n" \
           "    terminal.wait_for_reader('poll', timeout=30)\n" \
           "    terminal.present('visa')\n" in source
    assert "    wait_for_screen(terminal, ['Sale', 'EUR 12.50', 'Thank you'], 30)\n" \
           "    assert terminal.texts() == ['Sale', 'EUR 12.50', 'Thank you']\n" in source
    compile(source, "test_recorded.py", "exec")


def replay(pytester, monkeypatch, request, recording, timeout=30):
    monkeypatch.setenv("PYTHONPATH", TREE)
    pytester.makepyfile(test_recorded=record.to_test(recording, timeout=timeout))
    plugin = [] if any(ep.value == "zel.pytest_plugin" for ep in entry_points(group="pytest11")) \
        else ["-p", "zel.pytest_plugin"]
    build = request.config.getoption("zel_build")
    return pytester.runpytest_subprocess(*plugin, *(["--zel-build", build] if build else []))


def test_a_recording_of_the_sample_sale_replays_green(pytester, monkeypatch, request):
    replay(pytester, monkeypatch, request, SALE).assert_outcomes(passed=1)


def test_a_replay_that_sees_another_screen_fails_and_says_what_it_saw(pytester, monkeypatch, request):
    declined = copy.deepcopy(SALE)
    declined["steps"][0]["action"] = {"present": ["declined"]}
    result = replay(pytester, monkeypatch, request, declined, timeout=1)
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines(["*the screen Sale | EUR 12.50 | Approved - VISA CREDIT did not hold within 1.0 s; "
                                 "the screen showed: Sale | EUR 12.50 | Card not supported*"])


# A sale whose last screen grows out of the one before it ("Approved -
# remove card", then "Approved" once the card has gone), with a screen
# between that lives for a moment: a replay that took a text within the
# screen for the screen, or missed a short screen, fails some runs of 50.
QUICK_SALE_APP = textwrap.dedent('''\
    import zel.picc, zel.ui
    with zel.ui.Client() as ui, zel.picc.Client() as picc:
        ui.display_text((0, 0, 320, 30), "Sale")
        prompt = ui.display_text((0, 40, 320, 30), "Present card").id
        card = picc.poll(timeout=30)
        ui.change_text(prompt, "Reading card...")
        ui.change_text(prompt, "Approved - remove card" if card.status == 0 else "Declined")
        picc.remove_card()
        picc.wait_removed(10)
        ui.change_text(prompt, "Approved")
    ''')


def test_a_recorded_sale_replays_green_50_times_in_a_row(tmp_path, request):
    app = tmp_path / "quick_sale.py"
    app.write_text(QUICK_SALE_APP)
    recording = {
        "program": [sys.executable, str(app)],
        "steps": [
            {"screen": ["Sale", "Present card"], "waiting": "poll", "action": {"present": ["visa"]}},
            {"screen": ["Sale", "Approved - remove card"], "waiting": "removal", "action": {"remove": ["visa"]}},
        ],
        "end": {"screen": ["Sale", "Approved"], "exit": 0},
    }
    replayed = {}
    exec(compile(record.to_test(recording, timeout=10), "test_recorded.py", "exec"), replayed)
    build = request.config.getoption("zel_build")
    for run in range(50):
        with Terminal(build_dir=build, workdir=str(tmp_path / ("run%d" % run))) as terminal:
            try:
                replayed["test_recorded_session"](terminal)
            except AssertionError as e:
                raise AssertionError("run %d of 50: %s" % (run + 1, e)) from e
            history = [s.texts for s in terminal.history]
            assert ["Sale", "Reading card..."] in history, "run %d of 50: %r" % (run + 1, history)
