"""The table of Python names and the C functions they call.

    python3 -m zel.names

prints it as the Markdown table that docs/TESTING.md carries.
"""
from zel import picc, ui


def table():
    rows = ["| Python | C |", "|---|---|"]
    for module, names in (("zel.ui", ui.NAMES), ("zel.picc", picc.NAMES)):
        rows += ["| `%s.%s` | `%s` |" % (module, py.replace(".__init__", "()"), c)
                 for py, c in names.items()]
    return "\n".join(rows) + "\n"


if __name__ == "__main__":
    print(table(), end="")
