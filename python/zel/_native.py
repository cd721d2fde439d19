"""Loads libzel_ui and libzel_picc through cffi, once per process.

The libraries resolve LogError and the event library from the process
that loads them; on a PC these live in libzel_platform, so it is loaded
first and with its symbols global. Where the libraries are looked up:
the directories of ZEL_LIBRARY_PATH (a build tree's directory is enough:
its services/ui, services/picc and platform are searched too), else the
system's library path by soname.
"""
import os
import threading

import cffi

_SONAMES = {"platform": "libzel_platform.so.1", "ui": "libzel_ui.so.1", "picc": "libzel_picc.so.1"}
_BUILD_SUBDIRS = {"platform": "platform", "ui": "services/ui", "picc": "services/picc"}
_SOURCE_INCLUDE = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "inc")

_lock = threading.Lock()
_loaded = None


def _declarations():
    try:
        from zel import _cdef  # written when the package was built
        return _cdef.CDEF, _cdef.CONSTANTS
    except ImportError:
        pass
    include = os.environ.get("ZEL_INCLUDE_DIR") or _SOURCE_INCLUDE
    if not os.path.isfile(os.path.join(include, "UI.h")):
        raise ImportError("zel: no generated declarations and no headers at %s "
                          "(set ZEL_INCLUDE_DIR to the directory of UI.h and PICC.h)"
                          % os.path.abspath(include))
    from zel import _gen
    return _gen.generate(include)


_CDEF, CONSTANTS = _declarations()
ffi = cffi.FFI()
ffi.cdef(_CDEF)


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
                ffi.dlopen(_path("platform"), ffi.RTLD_NOW | ffi.RTLD_GLOBAL)
                _loaded = (ffi.dlopen(_path("ui"), ffi.RTLD_NOW), ffi.dlopen(_path("picc"), ffi.RTLD_NOW))
            except OSError as e:
                raise OSError("zel: cannot load the client libraries (%s); install libzel-ui1 and "
                              "libzel-picc1, or point ZEL_LIBRARY_PATH at a build" % e) from e
        return _loaded


def functions(prefix):
    """The names of the functions the headers declare that start with prefix."""
    import re
    return sorted(set(re.findall(r"\b(%s\w+)\s*\(" % prefix, _CDEF)) - {"PICC_CallbackFn"})
