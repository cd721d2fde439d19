"""What the UI and the PICC client share: the name table, the status
check, the handle's life as a context manager."""


def binder(names):
    """A decorator that records in names which C function a Python name calls."""
    def binds(c_name):
        def mark(fn):
            names[fn.__qualname__] = c_name
            return fn
        return mark
    return binds


class Handle:
    """A library client: made by the library's New, ended by its Free.

    A subclass names its library (_library), New and Free (_new, _free),
    the handle's C type and its exception (_error, with _name for the
    status's text)."""

    _handle = None

    def __init__(self, ffi, library, response_timeout_ms):
        self._ffi, self._lib = ffi, library
        out = ffi.new(self._handle_type + " **")
        self._raise_if(self._new, getattr(library, self._new)(out))
        self._handle = out[0]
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
