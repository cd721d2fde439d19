"""A recorded session on the simulated terminal, turned into a pytest test.

A recording is what a person did on the terminal and what the screen
showed before each step, as JSON:

    {"program": ["zel-sale", "--amount", "12.50"],
     "cards": "desk-cards.json",                        (optional)
     "steps": [
       {"screen": ["Sale", "EUR 12.50", "Present card"], "waiting": "poll",
        "action": {"present": ["visa"]}},
       {"screen": [...], "waiting": "removal", "action": {"remove": ["visa"]}},
       {"screen": [...], "waiting": "signature", "action": {"sign": {"strokes": [[[20, 60], [80, 20]]]}}},
       {"screen": [...], "waiting": "pan", "action": {"card-data": {"pan": 16, "expiry": 4, "csc": 3}}},
       {"screen": [...], "action": {"key": ["cancel"]}},
       {"screen": [...], "action": {"tap": [120, 80]}}],
     "end": {"screen": ["Sale", "EUR 12.50", "Thank you"], "exit": 0}}

"waiting" is what the application waited for when the person acted (the
reader's "poll", "removal", "prepoll", or the UI's "signature", "pan",
"touch", "event", "capture"). Typed card data are recorded as their
lengths only; the test types placeholder digits of those lengths.

    python3 -m zel.record session.json > test_session.py

(or "-" for the recording on standard input: zel-terminal's page makes
its tests so) writes a test that starts the program, waits until the
screen shows exactly what it showed when the person acted, repeats each
step, and checks the last screen and the exit status. The waits are
exact, not for a text within the screen: "Approved" must not be taken
for the "Approved - remove card" shown just before it.
"""
import json
import sys

_READER = {"poll", "removal", "prepoll", "idle"}
_UI = {"signature", "pan", "touch", "event", "capture"}
_CARD_ACTIONS = {"present": "present", "remove": "remove", "tap-card": "tap_card"}


def _placeholder(length, first="4"):
    return (first + "1" * max(length - 1, 0))[:length] if length else None


def _action(action):
    """The line of Python that repeats one recorded action."""
    if len(action) != 1:
        raise ValueError("an action has one kind: %r" % (action,))
    (kind, value), = action.items()
    if kind in _CARD_ACTIONS:
        cards = [value] if isinstance(value, str) else list(value)
        return "terminal.%s(%s)" % (_CARD_ACTIONS[kind], ", ".join(repr(c) for c in cards))
    if kind == "key":
        keys = [value] if isinstance(value, (str, int)) else list(value)
        return "terminal.key(%s)" % ", ".join(repr(k) for k in keys)
    if kind == "tap":
        return "terminal.tap(%d, %d)" % tuple(value)
    if kind == "press":
        return "terminal.press(%r)" % value
    if kind == "type":
        return "terminal.type(%r)" % value
    if kind == "sign":
        strokes = (value or {}).get("strokes")
        return "terminal.sign(strokes=%r)" % ([[tuple(p) for p in s] for s in strokes],) if strokes \
            else "terminal.sign()"
    if kind == "card-data":
        if value == "cancel":
            return "terminal.cancel_card_data()"
        digits = [_placeholder(value.get("pan", 16)), _placeholder(value.get("expiry", 0), "1"),
                  _placeholder(value.get("csc", 0), "1")]
        return "terminal.card_data(%s)  # placeholder digits" % ", ".join(repr(d) for d in digits if d)
    raise ValueError("unknown action %r" % kind)


def _wait(waiting, timeout):
    if waiting in _READER:
        return "terminal.wait_for_reader(%r, timeout=%g)" % (waiting, timeout)
    if waiting in _UI:
        return "terminal.wait_for_ui(%r, timeout=%g)" % (waiting, timeout)
    raise ValueError("unknown wait %r" % waiting)


def to_test(recording, name="test_recorded_session", timeout=30):
    """The source of a pytest module that replays the recording; every wait
    of it is bounded by timeout seconds."""
    lines = ['"""Recorded on the simulated terminal: replays what was done there and checks',
             'what the screen showed at each step."""', "import pytest", "", "",
             "def wait_for_screen(terminal, texts, timeout):",
             '    """Waits until the screen shows exactly these texts, in this order."""',
             "    terminal.wait_until(lambda shown: shown.texts == texts, timeout,",
             '                        what="the screen %s" % (" | ".join(texts) or "(nothing)"))',
             "", ""]
    if recording.get("cards"):
        lines.append("@pytest.mark.zel_terminal(cards=%r)" % recording["cards"])
    lines += ["def %s(terminal):" % name, "    app = terminal.run(%r)" % list(recording["program"])]
    for step in recording.get("steps", []) + [dict(recording.get("end", {}), action=None)]:
        if "screen" in step:
            lines.append("    wait_for_screen(terminal, %r, %g)" % (list(step["screen"]), timeout))
        if step.get("waiting"):
            lines.append("    " + _wait(step["waiting"], timeout))
        if step["action"]:
            lines.append("    " + _action(step["action"]))
    end = recording.get("end", {})
    if "screen" in end:
        lines.append("    assert terminal.texts() == %r" % end["screen"])
    if "exit" in end:
        lines.append("    assert app.wait(timeout=%g) == %d" % (timeout, end["exit"]))
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) != 1:
        sys.exit("usage: python3 -m zel.record SESSION.json > test_session.py  (-: the recording on standard input)")
    if argv[0] == "-":
        recording = json.load(sys.stdin)
    else:
        with open(argv[0]) as f:
            recording = json.load(f)
    sys.stdout.write(to_test(recording))


if __name__ == "__main__":
    main(sys.argv[1:])
