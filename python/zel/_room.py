"""Room for simulated terminals in the user's message-queue budget.

Every POSIX message queue of a user takes bytes from one budget of that
user on the machine (RLIMIT_MSGQUEUE, 800 KiB by default), in every IPC
namespace: the queues of all the user's terminals, test runs and other
jobs share it. A terminal takes the simulators' queues and its
application's client queues (QUEUES below). So that the terminals of a
user never fail for want of room, each one is admitted first, and waits
while the budget has no room for it:

    DIR/terminal-admission.lock   held while one terminal is admitted
    DIR/terminal-slot-N.lock      held by each running terminal

DIR is the real user's lock directory (that of the simulators' queue
locks, common/QueueLock.h): every pytest run and every xdist worker of
one user meet there, whatever user namespace they run in, and another
user's never do. The room is measured by trying, under the admission
lock: the queues of one more terminal, and the queues that the
running terminals have not made yet, are made for a moment and
removed. Those microseconds take the room kept for the others, so a
terminal makes its simulators' queues under the admission lock, and a
terminal that waits measures again only when a terminal of the user
started, stopped or made queues, or a second passed. A terminal's slot
file says which of its queues are still to
come ("PID SIMULATORS UI PICC EVENTS", 1 for those to come): the
simulators' until they answer, then its application's queues, which the
terminal clears as it sees them made. The kernel
drops a process's locks however it ends, so a killed run holds no slot.
"""
import ctypes
import errno
import fcntl
import os
import resource
import stat
import threading
import time

# (messages, message size) of each queue of one terminal.
SIMULATOR_QUEUES = (
    (4, 4096),   # /uidCmdQ (sim/common/ServiceQueue.h)
    (10, 1124),  # /UIEventQ: ten UI_Event records
    (4, 1024),   # /piccdCmdQ
)
APPLICATION_QUEUES = (
    (10, 4096),  # a UI client's queue, fixed by the wire
    (10, 640),   # a PICC client's queue, fixed by the wire
    (10, 8),     # the event library's queue of the process (platform/src/cevent.cpp)
)
# The names of the simulators' queues and those of the application's, in
# the order above.
SIMULATOR_NAMES = ("/uidCmdQ", "/UIEventQ", "/piccdCmdQ")
APPLICATION_PREFIXES = ("/uiQ", "/PICCQ", "/cev")
QUEUES = SIMULATOR_QUEUES + APPLICATION_QUEUES

# What the kernel keeps beside each message of a queue (struct msg_msg and
# a priority tree node), counted against the budget with the messages.
_MESSAGE_BOOKKEEPING = 96 if ctypes.sizeof(ctypes.c_void_p) == 8 else 48


def queue_bytes(shapes):
    """The bytes of the budget that queues of these (messages, size) take."""
    return sum(n * (size + _MESSAGE_BOOKKEEPING) for n, size in shapes)


TERMINAL_BYTES = queue_bytes(QUEUES)
_SLOTS = 256
_POLL = 0.05


class NoRoom(Exception):
    """Not even one terminal fits the user's budget (the message says what to change)."""


def _limit_advice(need):
    kib = -(-need // 1024)
    return ("raise the message queue limit to at least %d KiB (%d bytes): ulimit -q %d in the shell, "
            "docker/podman run --ulimit msgqueue=%d, or a 'msgqueue' line in "
            "/etc/security/limits.conf" % (kib, need, need, need))


def raise_limit():
    """Lifts RLIMIT_MSGQUEUE for this process and what it starts, as far as it
    may: without CAP_SYS_RESOURCE only the soft limit, up to the hard one."""
    soft, hard = resource.getrlimit(resource.RLIMIT_MSGQUEUE)
    for wanted in ((resource.RLIM_INFINITY, resource.RLIM_INFINITY), (hard, hard)):
        try:
            resource.setrlimit(resource.RLIMIT_MSGQUEUE, wanted)
            return
        except (ValueError, OSError):
            continue


def real_uid(uid=None):
    """This namespace's user uid as the machine knows it (through /proc/self/uid_map)."""
    uid = os.geteuid() if uid is None else uid
    try:
        with open("/proc/self/uid_map") as f:
            for line in f:
                inside, outside, count = (int(x) for x in line.split())
                if inside <= uid < inside + count:
                    return outside + uid - inside
    except (OSError, ValueError):
        pass
    return uid


def lock_directory():
    """The real user's lock directory (QueueLock.cpp's lockDirectory)."""
    uid, real = os.geteuid(), real_uid()
    session = "/run/user/%d" % real
    try:
        st = os.lstat(session)
        if stat.S_ISDIR(st.st_mode) and st.st_uid == uid:
            return session + "/zel"
    except OSError:
        pass
    return "/tmp/zel-%d" % real


def open_own_directory(path, mode, others_may=0):
    """Makes the directory path (mode) if it is missing and opens it, not
    through a link; OSError unless it is this user's and grants others no
    more than others_may (stat bits): else another user could plant files
    and links in it."""
    try:
        os.mkdir(path, mode)
    except FileExistsError:
        pass
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    st = os.fstat(fd)
    if st.st_uid != os.geteuid() or st.st_mode & 0o077 & ~others_may:
        os.close(fd)
        raise OSError(errno.EPERM, "%s is uid %d's, mode %04o; it must be uid %d's, writable by that user alone"
                      % (path, st.st_uid, st.st_mode & 0o7777, os.geteuid()))
    return fd


def _open_lock_directory():
    path = lock_directory()
    try:
        return open_own_directory(path, 0o700), path
    except OSError as e:
        raise OSError(e.errno, "%s is not this user's lock directory: %s; remove it"
                      % (path, e.strerror)) from None
    return fd, path


# ---- queues made for a moment, to see whether they fit -----------------------
class _MqAttr(ctypes.Structure):
    _fields_ = [("mq_flags", ctypes.c_long), ("mq_maxmsg", ctypes.c_long), ("mq_msgsize", ctypes.c_long),
                ("mq_curmsgs", ctypes.c_long), ("reserved", ctypes.c_long * 4)]


_libc = ctypes.CDLL(None, use_errno=True)
_mq_open = _libc.mq_open
_mq_open.restype = ctypes.c_int
_mq_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_uint, ctypes.POINTER(_MqAttr)]
_mq_close = _libc.mq_close
_mq_close.argtypes = [ctypes.c_int]
_mq_unlink = _libc.mq_unlink
_mq_unlink.argtypes = [ctypes.c_char_p]
_probes = 0


def fits(shapes):
    """True when queues of these shapes can all be made now (they are removed again)."""
    global _probes
    made = []
    try:
        for n, size in shapes:
            attr = _MqAttr(0, n, size, 0)
            while True:
                _probes += 1
                name = b"/zel-room-%d-%d" % (os.getpid(), _probes)
                fd = _mq_open(name, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600, ctypes.byref(attr))
                if fd >= 0:
                    made.append((fd, name))
                    break
                err = ctypes.get_errno()
                if err == errno.EEXIST:
                    continue
                if err in (errno.EMFILE, errno.ENOSPC, errno.ENOMEM):
                    return False
                raise OSError(err, "cannot make a message queue to measure the room: %s" % os.strerror(err))
        return True
    finally:
        for fd, name in made:
            _mq_close(fd)
            _mq_unlink(name)


def free_bytes(limit=None):
    """How many bytes of queues this user can make now (measured by trying, to
    the nearest kernel page of messages), at most limit."""
    if limit is None:
        soft = resource.getrlimit(resource.RLIMIT_MSGQUEUE)[0]
        # A namespace holds 256 queues: past 2 MiB the answer is "at least".
        limit = min(soft, 2 << 20) if soft != resource.RLIM_INFINITY else 2 << 20
    low, high = 0, limit // 1024
    while low < high:  # the largest number of 1 KiB messages that fit, in queues of ten
        mid = (low + high + 1) // 2
        shapes = [(10, 1024)] * (mid // 10) + ([(mid % 10, 1024)] if mid % 10 else [])
        if fits(shapes):
            low = mid
        else:
            high = mid - 1
    return low * (1024 + _MESSAGE_BOOKKEEPING)


# ---- admission -------------------------------------------------------------------
def _lock_admission(dir_fd):
    fd = os.open("terminal-admission.lock", os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600,
                 dir_fd=dir_fd)
    fcntl.flock(fd, fcntl.LOCK_EX)
    return fd


_ALL = [1] * (1 + len(APPLICATION_QUEUES))


def _coming(fd):
    """The queues a running terminal has still to make."""
    flags = os.pread(fd, 64, 0).split()[1:]
    if len(flags) != len(_ALL) or any(f not in (b"0", b"1") for f in flags):
        flags = _ALL  # being written: keep room for all
    flags = [int(f) for f in flags]
    return SIMULATOR_QUEUES * flags[0] + tuple(q for q, f in zip(APPLICATION_QUEUES, flags[1:]) if f)


class Admission:
    """One terminal's place in its user's budget, held until release()."""

    def __init__(self):
        self.slot = None
        self.waited = 0.0
        self.others = 0  # terminals of this user that ran when this one was admitted
        self._fd = None
        self._admission = None  # the admission lock, while this terminal makes its queues
        self._changed = threading.Lock()
        self._coming = [0] * len(_ALL)
        self._seen = (None, 0.0)  # what the last measure without room saw, and when

    def take(self, timeout=300.0, alone_timeout=10.0):
        """Waits until one more terminal fits; NoRoom when the limit itself is too
        small for one, or when no terminal of this user holds room and none
        comes within alone_timeout; TimeoutError when timeout passes."""
        limit = resource.getrlimit(resource.RLIMIT_MSGQUEUE)[0]
        if limit != resource.RLIM_INFINITY and limit < TERMINAL_BYTES:
            raise NoRoom("one simulated terminal needs %d bytes of message queues, and this user's "
                         "limit (RLIMIT_MSGQUEUE) is %d: %s" % (TERMINAL_BYTES, limit, _limit_advice(TERMINAL_BYTES)))
        dir_fd, path = _open_lock_directory()
        started = time.monotonic()
        alone_since = None
        try:
            while True:
                held = self._try(dir_fd)
                if held is None:
                    self.waited = time.monotonic() - started
                    return self  # still holding the admission lock: see made("simulators")
                now = time.monotonic()
                if held == 0:
                    alone_since = alone_since or now
                    if now - alone_since >= alone_timeout:
                        raise NoRoom(
                            "no room for one simulated terminal (%d bytes of message queues): this user's "
                            "other queues hold the budget (RLIMIT_MSGQUEUE %s bytes, %d free) and no terminal "
                            "of this user runs. Remove stale queues (zel-mqclean --all --remove), stop the "
                            "other jobs, or %s" % (TERMINAL_BYTES, limit, free_bytes(), _limit_advice(
                                TERMINAL_BYTES * 4)))
                else:
                    alone_since = None
                if now - started >= timeout:
                    raise TimeoutError("no room for a simulated terminal within %.0f s: %d terminals of this "
                                       "user hold the message queue budget (RLIMIT_MSGQUEUE %s bytes)"
                                       % (timeout, held, limit))
                time.sleep(_POLL)
        finally:
            os.close(dir_fd)

    def _try(self, dir_fd):
        """Takes a slot when one more terminal fits: None, holding the admission
        lock; else how many run."""
        admission = _lock_admission(dir_fd)
        try:
            candidate, held, coming = None, 0, []
            for n in range(_SLOTS):
                name = "terminal-slot-%d.lock" % n
                try:
                    fd = os.open(name, os.O_RDWR | os.O_NOFOLLOW | os.O_CLOEXEC
                                 | (os.O_CREAT if candidate is None else 0), 0o600, dir_fd=dir_fd)
                except FileNotFoundError:
                    break  # slots are made in order: none beyond
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    held += 1
                    coming.extend(_coming(fd))
                    os.close(fd)
                    continue
                if candidate is None:
                    candidate = (n, fd)
                else:
                    os.close(fd)
            if candidate is None:
                return held
            # Measured before, and nothing of the user's terminals has changed
            # since: no room yet, and no need to take it for a moment again.
            state = (held, tuple(coming))
            if self._seen[0] == state and time.monotonic() - self._seen[1] < 1.0:
                os.close(candidate[1])
                return held
            # The running terminals' applications may make their client queues
            # at any moment: their room is kept for them.
            if not fits(QUEUES + tuple(coming)):
                self._seen = (state, time.monotonic())
                os.close(candidate[1])
                return held
            self.slot, self._fd = candidate
            self.others = held
            self._coming = list(_ALL)
            self._record()
            self._admission, admission = admission, None
            return None
        finally:
            if admission is not None:
                os.close(admission)

    def _record(self):
        os.ftruncate(self._fd, 0)
        os.pwrite(self._fd, b" ".join(b"%d" % n for n in [os.getpid()] + self._coming) + b"\n", 0)

    def made(self, queue):
        """The queues of the simulators ("simulators": this also lets go of the
        admission lock that take() kept), or a queue of the application (its
        name), are made: their room is no longer kept."""
        kind = 0 if queue == "simulators" else \
            next((1 + n for n, p in enumerate(APPLICATION_PREFIXES) if queue.startswith(p)), None)
        with self._changed:
            if self._fd is not None and kind is not None and self._coming[kind]:
                self._coming[kind] = 0
                self._record()
        if kind == 0:
            self._unlock()

    def expect_application(self):
        """An application is about to start: room is kept for its queues."""
        if self._fd is None or all(self._coming[1:]):
            return
        dir_fd, _ = _open_lock_directory()
        try:
            admission = _lock_admission(dir_fd)  # not while another terminal measures
        finally:
            os.close(dir_fd)
        try:
            with self._changed:
                self._coming[1:] = _ALL[1:]
                self._record()
        finally:
            os.close(admission)

    def _unlock(self):
        # Called from the terminal's threads: the descriptor is closed once.
        with self._changed:
            fd, self._admission = self._admission, None
        if fd is not None:
            os.close(fd)

    def release(self):
        self._unlock()
        with self._changed:
            fd, self._fd = self._fd, None
            self._coming = [0] * len(_ALL)
        if fd is not None:
            os.close(fd)


def main():
    """Prints the budget: its limit, what is free now, and how many terminals fit."""
    raise_limit()
    soft = resource.getrlimit(resource.RLIMIT_MSGQUEUE)[0]
    free = free_bytes()
    print("limit %s free %d terminal %d fit %d" % ("unlimited" if soft == resource.RLIM_INFINITY else soft,
                                                   free, TERMINAL_BYTES, free // TERMINAL_BYTES))


if __name__ == "__main__":
    main()
