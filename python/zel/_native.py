"""Loads libzel_ui and libzel_picc through the standard library's ctypes,
once per process.

The libraries resolve LogError and the event library from the process
that loads them; on a PC these live in libzel_platform, so it is loaded
first and with its symbols global. Where the libraries are looked up:
the directories of ZEL_LIBRARY_PATH (a build tree's directory is enough:
its services/ui, services/picc and platform are searched too), else the
system's library path by soname.

C is the module of declarations generated from the headers (zel._cdef):
its records (C.Rectangle, C.UI_Event, ...), type names (C.UInt32) and
the prototype of every function, which each loaded function is given.
"""
import ctypes
import os
import threading
import types

_SONAMES = {"platform": "libzel_platform.so.1", "ui": "libzel_ui.so.1", "picc": "libzel_picc.so.1"}
_BUILD_SUBDIRS = {"platform": "platform", "ui": "services/ui", "picc": "services/picc"}
_SOURCE_INCLUDE = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "inc")

_lock = threading.Lock()
_loaded = None


def _declarations():
    try:
        from zel import _cdef  # written when the package was built
        return _cdef
    except ImportError:
        pass
    include = os.environ.get("ZEL_INCLUDE_DIR") or _SOURCE_INCLUDE
    if not os.path.isfile(os.path.join(include, "UI.h")):
        raise ImportError("zel: no generated declarations and no headers at %s "
                          "(set ZEL_INCLUDE_DIR to the directory of UI.h and PICC.h)"
                          % os.path.abspath(include))
    from zel import _gen
    module = types.ModuleType("zel._cdef")
    exec(compile(_gen.generate(include), "zel._cdef", "exec"), module.__dict__)
    return module


C = _declarations()
CONSTANTS = C.CONSTANTS


def _checked(ctype):
    """ctype as a parameter that refuses a number it cannot hold, where ctypes
    alone would pass 300 as a UInt8 of 44."""
    if not (isinstance(ctype, type) and issubclass(ctype, ctypes._SimpleCData) and ctype._type_ in "bBhHiIlLqQ"):
        return ctype
    bits = 8 * ctypes.sizeof(ctype)
    low, high = (0, 2 ** bits - 1) if ctype._type_.isupper() else (-2 ** (bits - 1), 2 ** (bits - 1) - 1)

    class Checked(ctype):
        @classmethod
        def from_param(cls, value):
            if isinstance(value, int) and not low <= value <= high:
                raise OverflowError("%d does not fit a %d-bit parameter" % (value, bits))
            return ctype.from_param(value)
    return Checked


def _load(path, mode, prefix):
    library = ctypes.CDLL(path, mode=mode)
    for name, (result, params) in C.FUNCTIONS.items():
        if name.startswith(prefix):
            function = getattr(library, name)
            function.restype, function.argtypes = result, [_checked(p) for p in params]
    return library


def _path(which):
    for directory in filter(None, os.environ.get("ZEL_LIBRARY_PATH", "").split(os.pathsep)):
        for sub in ("", _BUILD_SUBDIRS[which]):
            candidate = os.path.join(directory, sub, _SONAMES[which])
            if os.path.exists(candidate):
                return candidate
    return _SONAMES[which]


def libraries():
    """(ui, picc): the two libraries, loaded on first use."""
    global _loaded
    with _lock:
        if _loaded is None:
            try:
                ctypes.CDLL(_path("platform"), mode=os.RTLD_NOW | os.RTLD_GLOBAL)
                _loaded = (_load(_path("ui"), os.RTLD_NOW, "UI_"), _load(_path("picc"), os.RTLD_NOW, "PICC_"))
            except OSError as e:
                raise OSError("zel: cannot load the client libraries (%s); install libzel-ui1 and "
                              "libzel-picc1, or point ZEL_LIBRARY_PATH at a build" % e) from e
        return _loaded


def functions(prefix):
    """The names of the functions the headers declare that start with prefix."""
    return sorted(name for name in C.FUNCTIONS if name.startswith(prefix))


def decoded(chars):
    """The text of a C string (a char array or a returned char *)."""
    value = chars.value if hasattr(chars, "value") else chars
    return (value or b"").decode(errors="replace")


def raw(record, field, length):
    """The first length bytes of a record's field, zero bytes and all."""
    place = getattr(type(record), field)
    return ctypes.string_at(ctypes.addressof(record) + place.offset, max(0, min(length, place.size)))


def wipe(obj):
    """Zeroes obj's memory through a call the interpreter always makes."""
    ctypes.memset(ctypes.addressof(obj), 0, ctypes.sizeof(obj))
