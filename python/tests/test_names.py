"""The table of Python names in docs/TESTING.md is the bindings' own."""
import os

from zel import names

DOC = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "docs", "TESTING.md")


def test_the_testing_guide_carries_the_current_table_of_names():
    with open(DOC) as f:
        assert f.read().endswith("\n\n" + names.table()), "regenerate it with: python3 -m zel.names"
