"""Python bindings of the terminal's client libraries, and a simulated
terminal to test applications against.

    zel.ui      libzel_ui: zel.ui.Client and its records
    zel.picc    libzel_picc: zel.picc.Client, callbacks as Python callables
    zel.sim     zel.sim.Terminal: both simulated daemons in an IPC
                namespace of their own, driven and read from Python
    zel.pytest_plugin  the `terminal` fixture

A failing status is raised as zel.Error (zel.UIError, zel.PICCError) with
the status and its name; zel.ui and zel.picc carry the headers' status
names to compare it with (UI_STATUS_TIMED_OUT, ERR_PICC_POLL_TIMEOUT, ...).
"""
from zel.errors import Error, PICCError, UIError

__all__ = ["Error", "UIError", "PICCError"]


def _tree_version():
    """The version of the source tree this package is run from: its project()."""
    import os
    import re
    try:
        with open(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "CMakeLists.txt")) as f:
            return re.search(r"project\(zel VERSION ([\w.]+)", f.read()).group(1)
    except (OSError, AttributeError):
        return "0+unknown"


try:
    from zel._version import __version__  # written by the build
except ImportError:
    __version__ = _tree_version()
