/*
 * shim.cpp - the library zel-trace preloads into the traced program.
 *
 * It stands in front of glibc's message-queue calls, lets each one through
 * unchanged, and reports the ones on the libraries' queues to the tool:
 * commands sent to /uidCmdQ and /piccdCmdQ, answers and stream messages
 * received on client queues (/uiQ..., /PICCQ...), UI events posted to
 * /UIEventQ, and card events the event library hands to the process. A
 * queue is known by the name it was opened with, a message by its size
 * and mtype; a receive that times out or is interrupted is not an answer
 * and is not reported.
 *
 * What the program sees does not change: every call returns what the
 * real one returned, with its errno. The shim allocates nothing and takes
 * no lock: the descriptor table is written with atomic stores, a record
 * is built on the stack and sent with one send() on the tool's stream
 * socket (MSG_NOSIGNAL, so a tool that has gone costs no SIGPIPE;
 * MSG_DONTWAIT, so a tool that reads too slowly costs records, counted,
 * and never the program's time). That keeps it usable from any thread and
 * from signal handlers. A program that closes the tool's socket ends its
 * trace (close, dup2, dup3 and close_range pass through here), and before
 * each send the shim checks that the descriptor is still that socket: a
 * program that closes every descriptor may get the number again for a
 * connection of its own.
 *
 * Without ZEL_TRACE_FD in the environment the shim only passes calls on.
 */
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <mqueue.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <pthread.h>
#include <unistd.h>
#include <utility>

#include "CEvent.h"
#include "Decode.h"
#include "PICCD.h"
#include "TraceRecord.h"
#include "UID.h"

#define ZEL_SHIM_EXPORT extern "C" __attribute__((visibility("default")))

using namespace zel::trace;
using zel::Daemon;

namespace {

/* ---- The real functions ------------------------------------------------ */

using OpenFn = mqd_t (*)(const char *, int, ...);
using CloseFn = int (*)(mqd_t);
using UnlinkFn = int (*)(const char *);
using SendFn = int (*)(mqd_t, const char *, size_t, unsigned);
using TimedSendFn = int (*)(mqd_t, const char *, size_t, unsigned, const void *);
using ReceiveFn = ssize_t (*)(mqd_t, char *, size_t, unsigned *);
using TimedReceiveFn = ssize_t (*)(mqd_t, char *, size_t, unsigned *, const void *);
using GetattrFn = int (*)(mqd_t, struct mq_attr *);
using RegisterFn = Status (*)(CEvent *, UInt32, UInt32, CEvent_HandlerFn, UInt32 *);
using CloseFdFn = int (*)(int);
using Dup2Fn = int (*)(int, int);
using Dup3Fn = int (*)(int, int, int);
using CloseRangeFn = int (*)(unsigned, unsigned, int);

/* Looked up once; a race between two first calls finds the same address. */
template <typename Fn>
Fn real(Fn &slot, const char *name)
{
    Fn f = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
    if (!f) {
        f = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
        __atomic_store_n(&slot, f, __ATOMIC_RELEASE);
    }
    return f;
}

OpenFn realOpen;
CloseFn realClose;
UnlinkFn realUnlink;
SendFn realSend;
TimedSendFn realTimedSend;
ReceiveFn realReceive;
TimedReceiveFn realTimedReceive;
GetattrFn realGetattr;
RegisterFn realRegister;
CloseFdFn realCloseFd;
Dup2Fn realDup2;
Dup3Fn realDup3;
CloseRangeFn realCloseRange;
#if __SIZEOF_LONG__ == 4
TimedSendFn realTimedSend64;
TimedReceiveFn realTimedReceive64;
#endif

/* ---- The channel to the tool ------------------------------------------- */

/* A descriptor the tool handed over, and the file it was then. */
struct Channel {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

int traceFd = -1;
/* The process whose trace traceFd is: a child made by vfork (Python's
 * subprocess, for one) shares this memory until it execs, and what it
 * closes there is its own copy of the descriptor, never the parent's. */
pid_t tracePid = -1;
Channel trace;
SharedCounts *counts = nullptr;
bool showApdu = false;

/* Reads "FD:DEVICE:INODE" and checks that FD is still that file. */
bool channelOf(const char *text, Channel &out)
{
    if (!text)
        return false;
    char *end = nullptr;
    unsigned long long fd = strtoull(text, &end, 10);
    if (end == text || *end != ':' || fd > 65535)
        return false;
    const char *at = end + 1;
    unsigned long long device = strtoull(at, &end, 10);
    if (end == at || *end != ':')
        return false;
    at = end + 1;
    unsigned long long inode = strtoull(at, &end, 10);
    if (end == at || *end)
        return false;
    out.fd = static_cast<int>(fd);
    out.device = static_cast<dev_t>(device);
    out.inode = static_cast<ino_t>(inode);
    struct stat st{};
    return fstat(out.fd, &st) == 0 && st.st_dev == out.device && st.st_ino == out.inode;
}

/* True while the trace descriptor is still the tool's socket: the
 * program may have closed it and got the number again for a socket of
 * its own, which must never see a record. */
bool stillOurs(int fd)
{
    struct stat st{};
    return fstat(fd, &st) == 0 && st.st_dev == trace.device && st.st_ino == trace.inode;
}

void countLost()
{
    if (counts)
        __atomic_add_fetch(&counts->lost, 1, __ATOMIC_RELAXED);
}

__attribute__((constructor)) void start()
{
    Channel shared;
    if (channelOf(getenv(kCountsVariable), shared)) {
        void *page = mmap(nullptr, sizeof(SharedCounts), PROT_READ | PROT_WRITE, MAP_SHARED, shared.fd, 0);
        if (page != MAP_FAILED) {
            counts = static_cast<SharedCounts *>(page);
            __atomic_add_fetch(&counts->processes, 1, __ATOMIC_RELAXED);
        }
    }
    Channel socketChannel;
    int type = 0;
    socklen_t length = sizeof type;
    if (!channelOf(getenv(kFdVariable), socketChannel) ||
        getsockopt(socketChannel.fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return;
    const char *show = getenv(kShowApduVariable);
    showApdu = show && strcmp(show, "1") == 0;
    trace = socketChannel;
    traceFd = socketChannel.fd;
    tracePid = getpid();
    /* A forked child has a copy of its own, which it may close. */
    pthread_atfork(nullptr, nullptr, [] { tracePid = getpid(); });
}

std::int64_t nanoseconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void begin(Record &r, Kind kind, Daemon of)
{
    memset(&r, 0, kRecordHead);
    r.magic = kRecordMagic;
    r.kind = kind;
    r.daemon = of;
    r.pid = static_cast<std::int32_t>(getpid());
    r.tid = static_cast<std::int32_t>(syscall(SYS_gettid));
    r.wallNs = nanoseconds(CLOCK_REALTIME);
    r.monoNs = nanoseconds(CLOCK_MONOTONIC);
}

/* Sends @p r without waiting: a socket with no room for it, a tool that
 * reads too slowly, costs the record (counted), never the program's time. */
void emit(Record &r)
{
    r.size = static_cast<std::uint16_t>(kRecordHead + r.dataLength);
    int fd = __atomic_load_n(&traceFd, __ATOMIC_RELAXED);
    if (fd >= 0 && !stillOurs(fd)) {
        __atomic_store_n(&traceFd, -1, __ATOMIC_RELAXED);
        fd = -1;
    }
    ssize_t n = r.size;
    if (fd >= 0) {
        do
            n = send(fd, &r, r.size, MSG_NOSIGNAL | MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == ENOMEM)) {
        countLost();
    } else if (n != r.size) {
        /* Part of a record would put the stream out of step for good, and
         * a tool that has gone reads nothing more: the trace ends there. */
        __atomic_store_n(&traceFd, -1, __ATOMIC_RELAXED);
    }
    if (r.dataLength)
        explicit_bzero(r.data, r.dataLength);
}

/* ---- What each descriptor is ------------------------------------------- */

enum class Role : std::uint8_t { None, UiCommands, PiccCommands, UiEvents, UiClient, PiccClient };

constexpr int kMaxDescriptors = 4096;

struct Queue {
    std::uint8_t role; /* a Role, read and written atomically */
    char name[32];
};
Queue queues[kMaxDescriptors];

Role loadRole(int q) { return static_cast<Role>(__atomic_load_n(&queues[q].role, __ATOMIC_ACQUIRE)); }

void storeRole(int q, Role role)
{
    __atomic_store_n(&queues[q].role, static_cast<std::uint8_t>(role), __ATOMIC_RELEASE);
}

Role roleOf(const char *name)
{
    if (strcmp(name, UID_CMD_QUEUE_NAME) == 0)
        return Role::UiCommands;
    if (strcmp(name, PICCD_CMD_QUEUE_NAME) == 0)
        return Role::PiccCommands;
    if (strcmp(name, UI_EVENT_QUEUE_NAME) == 0)
        return Role::UiEvents;
    if (strncmp(name, UI_CLIENT_QUEUE_PREFIX, sizeof UI_CLIENT_QUEUE_PREFIX - 1) == 0)
        return Role::UiClient;
    if (strncmp(name, PICCD_CLIENT_Q_PREFIX, sizeof PICCD_CLIENT_Q_PREFIX - 1) == 0)
        return Role::PiccClient;
    return Role::None;
}

/* The daemon of a queue with a role; a queue without one makes no record. */
Daemon daemonOf(Role role)
{
    return role == Role::UiCommands || role == Role::UiEvents || role == Role::UiClient ? Daemon::Ui
                                                                                         : Daemon::Picc;
}

/* The role of @p q, and its name in @p name; None for an unknown one. */
Role lookup(mqd_t q, char (&name)[32])
{
    if (q < 0 || q >= kMaxDescriptors)
        return Role::None;
    Role role = loadRole(q);
    if (role != Role::None)
        memcpy(name, queues[q].name, sizeof name);
    return role;
}

void queueEvent(Kind kind, const char *name)
{
    Role role = roleOf(name);
    if (role == Role::None)
        return;
    Record r;
    begin(r, kind, daemonOf(role));
    strncpy(r.queue, name, sizeof r.queue - 1);
    emit(r);
}

void remember(mqd_t q, const char *name)
{
    if (q < 0 || q >= kMaxDescriptors)
        return;
    Role role = roleOf(name);
    storeRole(q, Role::None);
    if (role == Role::None)
        return;
    strncpy(queues[q].name, name, sizeof queues[q].name - 1);
    queues[q].name[sizeof queues[q].name - 1] = '\0';
    storeRole(q, role);
    queueEvent(Kind::Open, name);
}

/* ---- Messages ---------------------------------------------------------- */

void sent(mqd_t q, const char *message, size_t length, std::int64_t startNs)
{
    char name[32];
    Role role = lookup(q, name);
    Record r;
    if ((role == Role::UiCommands && length == UID_CMD_MSG_SIZE) ||
        (role == Role::PiccCommands && length == PICCD_CMD_MSG_SIZE)) {
        Daemon queueDaemon = daemonOf(role);
        begin(r, Kind::Command, queueDaemon);
        r.monoNs = startNs;
        memcpy(r.queue, name, sizeof r.queue);
        r.bytes = static_cast<std::int32_t>(length);
        decodeCommand(queueDaemon, message, r, showApdu);
        emit(r);
    } else if (role == Role::UiEvents && length == sizeof(UI_Event)) {
        begin(r, Kind::Event, Daemon::Ui);
        memcpy(r.queue, name, sizeof r.queue);
        r.bytes = static_cast<std::int32_t>(length);
        decodeUiEvent(message, r);
        emit(r);
    }
}

void received(mqd_t q, const char *message, ssize_t length, int error)
{
    char name[32];
    Role role = lookup(q, name);
    if (role != Role::UiClient && role != Role::PiccClient)
        return;
    /* A time-out or an interrupted wait is not an answer: the transport
     * waits again. */
    if (length < 0 && (error == ETIMEDOUT || error == EINTR || error == EAGAIN))
        return;
    Daemon queueDaemon = daemonOf(role);
    Record r;
    size_t answerSize = role == Role::UiClient ? UID_RSP_MSG_SIZE : PICCD_RSP_MSG_SIZE;
    if (length < 0) {
        begin(r, Kind::ReceiveFailed, queueDaemon);
        r.error = error;
    } else if (static_cast<size_t>(length) == answerSize) {
        begin(r, Kind::Answer, queueDaemon);
        decodeAnswer(queueDaemon, message, r, showApdu);
    } else {
        begin(r, Kind::Stream, queueDaemon);
    }
    memcpy(r.queue, name, sizeof r.queue);
    memcpy(r.client, name, sizeof r.client);
    r.client[sizeof r.client - 1] = '\0';
    r.bytes = static_cast<std::int32_t>(length);
    emit(r);
}

/* ---- Card events ------------------------------------------------------- */
/*
 * The event library calls the handler a library registered; the shim
 * registers a trampoline in its place that reports the event and calls
 * the handler. One trampoline per distinct handler, so registering the
 * same handler twice still looks the same to the event library.
 */
constexpr int kTrampolines = 8;
CEvent_HandlerFn handlers[kTrampolines];

template <int N>
void trampoline(UInt32 event)
{
    if (traceFd >= 0) {
        int saved = errno;
        Record r;
        begin(r, Kind::Event, Daemon::Picc);
        r.code = static_cast<std::int32_t>(event);
        emit(r);
        errno = saved;
    }
    CEvent_HandlerFn h = __atomic_load_n(&handlers[N], __ATOMIC_ACQUIRE);
    if (h)
        h(event);
}

template <int... N>
constexpr CEvent_HandlerFn trampolineFor(int i, std::integer_sequence<int, N...>)
{
    constexpr CEvent_HandlerFn all[] = {trampoline<N>...};
    return all[i];
}

CEvent_HandlerFn wrap(CEvent_HandlerFn handler)
{
    for (int i = 0; i < kTrampolines; ++i) {
        CEvent_HandlerFn expected = nullptr;
        if (__atomic_compare_exchange_n(&handlers[i], &expected, handler, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE) ||
            expected == handler)
            return trampolineFor(i, std::make_integer_sequence<int, kTrampolines>{});
    }
    return handler; /* more handlers than trampolines: not traced */
}

} // namespace

/* ---- The interposed calls ---------------------------------------------- */

ZEL_SHIM_EXPORT mqd_t mq_open(const char *name, int oflag, ...)
{
    mode_t mode = 0;
    struct mq_attr *attr = nullptr;
    if (oflag & O_CREAT) {
        va_list args;
        va_start(args, oflag);
        mode = static_cast<mode_t>(va_arg(args, unsigned));
        attr = va_arg(args, struct mq_attr *);
        va_end(args);
    }
    OpenFn f = real(realOpen, "mq_open");
    mqd_t q = (oflag & O_CREAT) ? f(name, oflag, mode, attr) : f(name, oflag);
    if (q != static_cast<mqd_t>(-1) && traceFd >= 0) {
        int saved = errno;
        remember(q, name);
        errno = saved;
    }
    return q;
}

ZEL_SHIM_EXPORT int mq_close(mqd_t q)
{
    char name[32];
    Role role = traceFd >= 0 ? lookup(q, name) : Role::None;
    if (role != Role::None)
        storeRole(q, Role::None);
    int rc = real(realClose, "mq_close")(q);
    if (role != Role::None) {
        int saved = errno;
        queueEvent(Kind::Close, name);
        errno = saved;
    }
    return rc;
}

ZEL_SHIM_EXPORT int mq_unlink(const char *name)
{
    int rc = real(realUnlink, "mq_unlink")(name);
    if (rc == 0 && traceFd >= 0) {
        int saved = errno;
        queueEvent(Kind::Unlink, name);
        errno = saved;
    }
    return rc;
}

/* ---- The trace's own descriptor ----------------------------------------- */
/*
 * A program that closes the trace's descriptor, or puts another file on
 * its number, ends its trace first: nothing may reach what gets the
 * number next. A program that goes round these calls (a raw system call)
 * is caught by the check before each record instead.
 */
namespace {
void letGo(int fd)
{
    int ours = __atomic_load_n(&traceFd, __ATOMIC_RELAXED);
    if (ours >= 0 && fd == ours && getpid() == tracePid)
        __atomic_store_n(&traceFd, -1, __ATOMIC_RELAXED);
}
} // namespace

ZEL_SHIM_EXPORT int close(int fd)
{
    letGo(fd);
    return real(realCloseFd, "close")(fd);
}

ZEL_SHIM_EXPORT int dup2(int from, int to)
{
    if (from != to)
        letGo(to);
    return real(realDup2, "dup2")(from, to);
}

ZEL_SHIM_EXPORT int dup3(int from, int to, int flags)
{
    letGo(to);
    return real(realDup3, "dup3")(from, to, flags);
}

ZEL_SHIM_EXPORT int close_range(unsigned first, unsigned last, int flags)
{
    int ours = __atomic_load_n(&traceFd, __ATOMIC_RELAXED);
    if (ours >= 0 && static_cast<unsigned>(ours) >= first && static_cast<unsigned>(ours) <= last)
        letGo(ours);
    CloseRangeFn f = real(realCloseRange, "close_range");
    if (!f) {
        errno = ENOSYS; /* a C library without it: as the kernel would say */
        return -1;
    }
    return f(first, last, flags);
}

ZEL_SHIM_EXPORT int mq_getattr(mqd_t q, struct mq_attr *attr)
{
    return real(realGetattr, "mq_getattr")(q, attr);
}

ZEL_SHIM_EXPORT int mq_send(mqd_t q, const char *message, size_t length, unsigned priority)
{
    std::int64_t start = traceFd >= 0 ? nanoseconds(CLOCK_MONOTONIC) : 0;
    int rc = real(realSend, "mq_send")(q, message, length, priority);
    if (rc == 0 && traceFd >= 0) {
        int saved = errno;
        sent(q, message, length, start);
        errno = saved;
    }
    return rc;
}

/* The time-outs are passed on untouched, so one definition serves both
 * time_t widths of a 32-bit system. */
namespace {
int timedSend(TimedSendFn f, mqd_t q, const char *message, size_t length, unsigned priority,
              const void *timeout)
{
    std::int64_t start = traceFd >= 0 ? nanoseconds(CLOCK_MONOTONIC) : 0;
    int rc = f(q, message, length, priority, timeout);
    if (rc == 0 && traceFd >= 0) {
        int saved = errno;
        sent(q, message, length, start);
        errno = saved;
    }
    return rc;
}

ssize_t timedReceive(TimedReceiveFn f, mqd_t q, char *message, size_t length, unsigned *priority,
                     const void *timeout)
{
    ssize_t n = f(q, message, length, priority, timeout);
    if (traceFd >= 0) {
        int saved = errno;
        received(q, message, n, n < 0 ? saved : 0);
        errno = saved;
    }
    return n;
}
} // namespace

/* The entry points are named by their symbols, not by the header's
 * declarations: built with a 64-bit time_t on a 32-bit system, mqueue.h
 * maps mq_timedsend to __mq_timedsend_time64, and a program built with
 * the 32-bit time_t still calls the plain name. The shim stands in front
 * of both, whatever time_t it is built with itself. */
ZEL_SHIM_EXPORT int shimTimedSend(mqd_t q, const char *message, size_t length, unsigned priority,
                                  const void *timeout) __asm__("mq_timedsend");
ZEL_SHIM_EXPORT ssize_t shimTimedReceive(mqd_t q, char *message, size_t length,
                                         unsigned *priority, const void *timeout)
    __asm__("mq_timedreceive");

ZEL_SHIM_EXPORT int shimTimedSend(mqd_t q, const char *message, size_t length, unsigned priority,
                                  const void *timeout)
{
    return timedSend(real(realTimedSend, "mq_timedsend"), q, message, length, priority, timeout);
}

ZEL_SHIM_EXPORT ssize_t mq_receive(mqd_t q, char *message, size_t length, unsigned *priority)
{
    ssize_t n = real(realReceive, "mq_receive")(q, message, length, priority);
    if (traceFd >= 0) {
        int saved = errno;
        received(q, message, n, n < 0 ? saved : 0);
        errno = saved;
    }
    return n;
}

ZEL_SHIM_EXPORT ssize_t shimTimedReceive(mqd_t q, char *message, size_t length,
                                         unsigned *priority, const void *timeout)
{
    return timedReceive(real(realTimedReceive, "mq_timedreceive"), q, message, length, priority,
                        timeout);
}

#if __SIZEOF_LONG__ == 4
/* A 32-bit program built with a 64-bit time_t calls these names. */
ZEL_SHIM_EXPORT int shimTimedSend64(mqd_t q, const char *message, size_t length,
                                    unsigned priority, const void *timeout)
    __asm__("__mq_timedsend_time64");
ZEL_SHIM_EXPORT ssize_t shimTimedReceive64(mqd_t q, char *message, size_t length,
                                           unsigned *priority, const void *timeout)
    __asm__("__mq_timedreceive_time64");

ZEL_SHIM_EXPORT int shimTimedSend64(mqd_t q, const char *message, size_t length,
                                    unsigned priority, const void *timeout)
{
    return timedSend(real(realTimedSend64, "__mq_timedsend_time64"), q, message, length, priority,
                     timeout);
}

ZEL_SHIM_EXPORT ssize_t shimTimedReceive64(mqd_t q, char *message, size_t length,
                                           unsigned *priority, const void *timeout)
{
    return timedReceive(real(realTimedReceive64, "__mq_timedreceive_time64"), q, message, length,
                        priority, timeout);
}
#endif

ZEL_SHIM_EXPORT Status CEvent_RegisterForEvents(CEvent *obj, UInt32 min, UInt32 max,
                                                CEvent_HandlerFn handler, UInt32 *handle)
{
    RegisterFn f = real(realRegister, "CEvent_RegisterForEvents");
    if (!f)
        return 5; /* no event library below us: as if out of resources */
    if (traceFd >= 0 && handler && min <= EVENT_PICC_MAX && max >= EVENT_PICC_POLL_COMPLETE)
        handler = wrap(handler);
    return f(obj, min, max, handler, handle);
}
