"""A recorded session becomes a pytest test, and a recording of the
sample sale replays green."""
import copy
import os
from importlib.metadata import entry_points

import pytest

from zel import record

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


def test_only_the_new_texts_of_each_screen_are_waited_for():
    source = record.to_test(SALE)
    assert source.count("wait_for_text('EUR 12.50'") == 1
    assert "terminal.wait_for_reader('removal', timeout=30)\n    terminal.remove('visa')" in source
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
    result.stdout.fnmatch_lines(["*'Approved - VISA CREDIT' was not on the screen within 1.0 s; "
                                 "it showed: Sale | EUR 12.50 | Card not supported*"])
