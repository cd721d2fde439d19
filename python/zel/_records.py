"""Records shared by both libraries, and the conversions to their C forms."""
import ctypes
from dataclasses import dataclass
from typing import Optional, Tuple

from zel._native import C, wipe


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
    c = C.Rectangle(x=r.x, y=r.y, width=r.width, height=r.height)
    if r.colors is not None:
        c.colorcustom = 1
        c.colors[:] = r.colors
    return c


def py_rect(c):
    return Rect(c.x, c.y, c.width, c.height, tuple(c.colors) if c.colorcustom else None)


def c_point(p):
    if not isinstance(p, Point):
        p = Point(*p)
    return C.Point(p.x, p.y)


def text(s):
    """A C string the library may read (it never writes through these)."""
    return ctypes.create_string_buffer(s.encode() if isinstance(s, str) else bytes(s))


class OwnedBuffer:
    """A Buffer and the room it points at, kept alive together."""

    def __init__(self, size, data=b""):
        self.room = (C.UInt8 * max(size, len(data), 1))()
        ctypes.memmove(self.room, data, len(data))
        self.c = C.Buffer(ctypes.cast(self.room, ctypes.POINTER(C.UInt8)), len(data), size)

    def bytes(self):
        return ctypes.string_at(self.room, min(self.c.length, len(self.room)))

    def cstring(self):
        """The text up to its terminator, within size."""
        return ctypes.string_at(self.room, min(self.c.size, len(self.room))).split(b"\0")[0].decode(errors="replace")

    def wipe(self):
        # Card data does not outlive the call in memory the library saw.
        wipe(self.room)
