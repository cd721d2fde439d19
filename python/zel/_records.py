"""Records shared by both libraries, and the conversions to their C forms."""
from dataclasses import dataclass
from typing import Optional, Tuple

from zel._native import ffi


@dataclass(frozen=True)
class Rect:
    """A Rectangle: an area, with its own two colours when colors is given."""
    x: int
    y: int
    width: int
    height: int
    colors: Optional[Tuple[int, int]] = None


@dataclass(frozen=True)
class Point:
    x: int
    y: int


def c_rect(r):
    """A new C Rectangle from a Rect or an (x, y, width, height) tuple."""
    if not isinstance(r, Rect):
        r = Rect(*r)
    c = ffi.new("Rectangle *")
    c.x, c.y, c.width, c.height = r.x, r.y, r.width, r.height
    if r.colors is not None:
        c.colorcustom = 1
        c.colors = list(r.colors)
    return c


def py_rect(c):
    return Rect(c.x, c.y, c.width, c.height, tuple(c.colors) if c.colorcustom else None)


def c_point(p):
    if not isinstance(p, Point):
        p = Point(*p)
    c = ffi.new("Point *")
    c.x, c.y = p.x, p.y
    return c


def text(s):
    """A C string the library may read (it never writes through these)."""
    return ffi.new("char[]", s.encode() if isinstance(s, str) else bytes(s))


class OwnedBuffer:
    """A Buffer and the room it points at, kept alive together."""

    def __init__(self, size, data=b""):
        self.room = ffi.new("UInt8[]", max(size, len(data), 1))
        ffi.memmove(self.room, data, len(data))
        self.c = ffi.new("Buffer *", {"data": self.room, "length": len(data), "size": size})

    def bytes(self):
        return ffi.buffer(self.room, self.c.length)[:]

    def cstring(self):
        """The text up to its terminator, within size."""
        return ffi.buffer(self.room, self.c.size)[:].split(b"\0")[0].decode(errors="replace")

    def wipe(self):
        # Card data does not outlive the call in memory the library saw.
        ffi.memmove(self.room, b"\0" * len(ffi.buffer(self.room)), len(ffi.buffer(self.room)))
