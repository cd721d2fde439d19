"""The wheel of the build, installed by pip into virtual environments: one
with nothing but the standard library, and one that borrows Debian's
pytest to run the samples' tests against the installed package."""
import glob
import json
import os
import re
import subprocess
import sys

import pytest

TREE = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir))


@pytest.fixture(scope="module")
def wheel(request):
    build = request.config.getoption("zel_build") or pytest.skip("needs --zel-build")
    wheels = glob.glob(os.path.join(build, "python", "dist", "zel-*.whl"))
    assert len(wheels) == 1, "the build packs one wheel of zel (zel_wheel), found %r" % wheels
    return build, wheels[0]


def venv(path, wheel_file, system_site=False):
    """A new virtual environment at path with the wheel installed from the file
    alone; its interpreter."""
    subprocess.run([sys.executable, "-m", "venv"] + (["--system-site-packages"] if system_site else [])
                   + [str(path)], check=True)
    python = str(path / "bin" / "python")
    subprocess.run([python, "-m", "pip", "install", "--no-index", "--quiet", wheel_file], check=True)
    return python


def clean_env(build):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "ZEL_INCLUDE_DIR")}
    env["ZEL_LIBRARY_PATH"] = build
    return env


PROBE = r'''
import json, sys, zel, zel.picc, zel.ui
from importlib.metadata import entry_points
print(json.dumps({
    "version": zel.__version__,
    "from_venv": zel.__file__.startswith(sys.prefix),
    "plugins": [ep.value for ep in entry_points(group="pytest11")],
    "status": zel.ui.status_string(zel.ui.UI_STATUS_BAD_ARGUMENT),
    "helpers": sorted(m for m in sys.modules if m.split(".")[0] in ("cffi", "pycparser"))}))
'''


def test_the_wheel_installs_and_loads_the_libraries_with_the_standard_library_alone(wheel, tmp_path):
    build, wheel_file = wheel
    python = venv(tmp_path / "bare", wheel_file)
    out = json.loads(subprocess.run([python, "-c", PROBE], env=clean_env(build), cwd=str(tmp_path),
                                    check=True, capture_output=True, text=True).stdout)
    with open(os.path.join(TREE, "CMakeLists.txt")) as f:
        version = re.search(r"project\(zel VERSION ([\w.]+)", f.read()).group(1)
    assert out.pop("status")                     # a library call answered
    assert out == {"version": version,            # the project's version, not one written by hand
                   "from_venv": True,             # the venv's package, not the tree's
                   "plugins": ["zel.pytest_plugin"],  # the plugin registers itself
                   "helpers": []}                 # neither cffi nor a C parser is needed
    doc = subprocess.run([python, "-m", "pydoc", "zel.ui"], env=dict(clean_env(build), PAGER="cat"),
                         cwd=str(tmp_path), check=True, capture_output=True, text=True).stdout
    assert "class Client" in doc and "UI_DisplayText" in doc


def test_the_samples_tests_pass_against_the_installed_wheel(wheel, tmp_path):
    build, wheel_file = wheel
    python = venv(tmp_path / "site", wheel_file, system_site=True)  # Debian's pytest
    where = subprocess.run([python, "-c", "import sys, zel; print(zel.__file__.startswith(sys.prefix))"],
                           env=clean_env(build), cwd=str(tmp_path), capture_output=True, text=True).stdout
    assert where.strip() == "True"
    result = subprocess.run(
        [python, "-m", "pytest", "-p", "no:cacheprovider", "-q", os.path.join(TREE, "examples", "python"),
         "--zel-build", build],  # the build's source tree has the card file
        env=clean_env(build), cwd=str(tmp_path), capture_output=True, text=True)
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-2000:]
    assert re.search(r"\d+ passed", result.stdout)
