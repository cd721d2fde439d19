"""Makes the zel bindings and their pytest plugin available to these tests
when they run from a source tree, where the package is not installed.
With python3-zel installed this changes nothing."""
import os
import sys
from importlib.metadata import entry_points

_tree_package = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "python")
try:
    import zel  # noqa: F401
except ImportError:
    sys.path.insert(0, os.path.abspath(_tree_package))

if not any(ep.value == "zel.pytest_plugin" for ep in entry_points(group="pytest11")):
    pytest_plugins = ["zel.pytest_plugin"]
