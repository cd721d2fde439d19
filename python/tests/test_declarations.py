"""The ctypes declarations made from the headers lay every record out as the
C compiler does: a field at another offset would hand the library, or
read back from it, the wrong bytes without any error."""
import ctypes
import os
import shutil
import subprocess

import pytest

from zel._native import C

INCLUDE = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "inc"))


def records():
    """(C name, ctypes class) of every record with fields; a record the
    headers nest without a name is reached through the one holding it."""
    found = {name: value for name, value in vars(C).items()
             if isinstance(value, type) and issubclass(value, (ctypes.Structure, ctypes.Union))
             and value.__name__ == name and hasattr(value, "_fields_")}
    nested = {"%s_%s" % (name, f[0]) for name, cls in found.items() for f in cls._fields_}
    return sorted((name, cls) for name, cls in found.items() if name not in nested)


def test_every_record_and_field_sits_where_the_compiler_puts_it(tmp_path):
    compiler = shutil.which(os.environ.get("CC", "cc")) or pytest.skip("no C compiler")
    lines, expected = [], []
    for name, cls in records():
        lines.append('printf("%%s %%zu\\n", "%s", sizeof(%s));' % (name, name))
        expected.append("%s %d" % (name, ctypes.sizeof(cls)))
        for field in cls._fields_:
            if len(field) == 2:  # a bit-field has no offset to take
                lines.append('printf("%%s.%%s %%zu\\n", "%s", "%s", offsetof(%s, %s));'
                             % (name, field[0], name, field[0]))
                expected.append("%s.%s %d" % (name, field[0], getattr(cls, field[0]).offset))
    source = tmp_path / "layout.c"
    source.write_text('#include <stddef.h>\n#include <stdio.h>\n#include "UI.h"\n#include "PICC.h"\n'
                      "int main(void) {\n%s\nreturn 0;\n}\n" % "\n".join(lines))
    subprocess.run([compiler, "-std=c99", "-I", INCLUDE, "-o", str(tmp_path / "layout"), str(source)],
                   check=True)
    actual = subprocess.run([str(tmp_path / "layout")], check=True, capture_output=True, text=True).stdout
    assert actual.splitlines() == expected
    assert len(records()) >= 10  # the records of both headers were found, not an empty list


@pytest.mark.parametrize("call, value", [
    (lambda ui: ui.get_event(timeout=256), 256),      # a UInt8 time-out
    (lambda ui: ui.get_pan(timeout=65536), 65536),    # a UInt16 time-out
    (lambda ui: ui.set_response_timeout(-1), -1),     # an unsigned bound
])
def test_a_number_a_parameter_cannot_hold_is_refused_not_cut(clients, call, value):
    ui, _ = clients
    with pytest.raises(ctypes.ArgumentError, match="%d does not fit" % value):
        call(ui)
