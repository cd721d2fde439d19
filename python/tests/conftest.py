"""The package's own tests run against the package of this tree, and
load its pytest plugin themselves when no installed one registers it."""
import os
import sys
from importlib.metadata import entry_points

sys.path.insert(0, os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir)))

if not any(ep.value == "zel.pytest_plugin" for ep in entry_points(group="pytest11")):
    pytest_plugins = ["zel.pytest_plugin"]

import pytest  # noqa: E402


@pytest.fixture
def clients(terminal):
    """A UI and a PICC client of this process, talking to the test's terminal."""
    import zel.picc
    import zel.ui
    terminal.enter_namespace()
    with zel.ui.Client(response_timeout_ms=10000) as ui, zel.picc.Client(response_timeout_ms=10000) as picc:
        yield ui, picc
    terminal.leave_namespace()
