"""What the UI and the PICC client share: the name table, the status
check, the handle's life as a context manager."""
import ctypes


def binder(names):
    """A decorator that records in names which C function a Python name calls,
    and says it in the function's documentation."""
    def binds(c_name):
        def mark(fn):
            names[fn.__qualname__] = c_name
            fn.__doc__ = (fn.__doc__ + "\n\n" if fn.__doc__ else "") + "Calls %s." % c_name
            return fn
        return mark
    return binds


class Handle:
    """A library client: made by the library's New, ended by its Free.

    A subclass names New and Free (_new, _free) and its exception (_error,
    with _name for the status's text), and hands the handle's record type
    and its library to __init__."""

    _handle = None

    def __init__(self, handle_type, library, response_timeout_ms):
        self._lib = library
        out = ctypes.POINTER(handle_type)()
        self._raise_if(self._new, getattr(library, self._new)(ctypes.byref(out)))
        self._handle = out
        if response_timeout_ms is not None:
            self.set_response_timeout(response_timeout_ms)

    def _raise_if(self, c_name, status):
        if status:
            raise self._error(c_name, status, self._name(status))

    def _call(self, c_name, *args):
        if self._handle is None:
            raise ValueError("the client is closed")
        self._raise_if(c_name, getattr(self._lib, c_name)(self._handle, *args))

    def close(self):
        if self._handle is not None:
            getattr(self._lib, self._free)(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()
