/*
 * transport_core.cpp - the transport core: client queue names, the exchange in
 * time slices, the drain, the move to a fresh queue, and fork.
 *
 * The daemon's queue descriptor is non-blocking, the client queue's is not.
 * An exchange without a bound (the default) makes the calls of raw's round
 * trip and one look: one mq_getattr (does anything wait on the client
 * queue?), one mq_send, and one mq_timedreceive that blocks until the
 * answer comes or a short first wait (kFirstWaitNs) passes, whose end is
 * read from the coarse wall clock, the clock the kernel's deadline counts
 * on. A step of that clock can only move the end of the first wait; the
 * answer wakes the receive whenever it comes.
 *
 * Every other wait never hands the kernel a moment of the wall clock: the
 * receive is tried (a receive whose deadline passed long ago returns at
 * once), and only when the queue is empty does the client wait on the
 * descriptor (a queue descriptor is pollable) with ppoll, whose timeout is
 * a relative span of the monotonic clock, in slices. That is the wait of
 * an exchange with a bound, from its start, and of an unbounded one past
 * its first wait; a send waits so too when the daemon's queue is full.
 * Everything else runs only when something went wrong or a slice passed
 * without progress.
 */
#include "transport_core.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace zel::core {

namespace {

/* Makes the names of several clients of one process distinct. Taken and
 * advanced in one step, so two threads creating clients get two numbers;
 * a name that exists already (left by a dead process whose id came round)
 * costs one number and the next is tried. */
std::atomic<unsigned> clientNumber{0};

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerS = 1000000000;

/* The live clients of this process, for the fork handler. */
pthread_mutex_t liveLock = PTHREAD_MUTEX_INITIALIZER;
Link *liveHead = nullptr;
pthread_once_t forkHandlersOnce = PTHREAD_ONCE_INIT;

void lockLiveList() { pthread_mutex_lock(&liveLock); }
void unlockLiveList() { pthread_mutex_unlock(&liveLock); }

/* In the child every client on the list is the parent's: marked, so every
 * call on it is refused and Free removes none of the parent's queues. The
 * list lock was taken in the prepare handler by the forking thread, the
 * only one the child has, so it is free to be made anew. */
void markInheritedClients()
{
    for (Link *l = liveHead; l; l = l->nextLive)
        l->inherited = true;
    liveHead = nullptr;
    pthread_mutex_t fresh = PTHREAD_MUTEX_INITIALIZER;
    liveLock = fresh;
}

void registerForkHandlers()
{
    (void)pthread_atfork(lockLiveList, unlockLiveList, markInheritedClients);
}

/* The slow paths open, close and remove queues, and close() is a
 * cancellation point: a thread cancelled halfway through would leave a
 * queue behind or the client without one. Waits stay cancellable. */
class NoCancel {
public:
    NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &before); }
    ~NoCancel() { pthread_setcancelstate(before, nullptr); }
    NoCancel(const NoCancel &) = delete;
    NoCancel &operator=(const NoCancel &) = delete;

private:
    int before = PTHREAD_CANCEL_ENABLE;
};

int64_t monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kNsPerS + now.tv_nsec;
}

/* How long an unbounded exchange blocks in its first receive, on the wall
 * clock. An answer within it (nearly every answer: a daemon's work on one
 * command is a few milliseconds at most) costs what raw's blocking
 * receive costs; a later one is waited for on the monotonic clock, in
 * slices. So a step of the wall clock can matter only inside this span,
 * and there only to a daemon that goes away in it: the answer wakes the
 * receive whenever it comes. With a 32-bit time_t the deadline would end
 * in 2038, and such a build waits on the monotonic clock from the start. */
constexpr int64_t kFirstWaitNs = 50 * kNsPerMs;
constexpr bool kWallFirstWait = sizeof(time_t) >= 8;

/* The end of the first wait. The coarse clock is read from what the
 * kernel last stored, without the precise clock's read of the hardware
 * counter (several times the cost, on every exchange); it lags by at most
 * a tick (10 ms), which the span allows for. */
timespec firstWaitEnd()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME_COARSE, &t);
    int64_t ns = t.tv_nsec + kFirstWaitNs;
    t.tv_sec += static_cast<time_t>(ns / kNsPerS);
    t.tv_nsec = static_cast<long>(ns % kNsPerS);
    return t;
}

/* A receive that returns at once, -1 with ETIMEDOUT, when the queue is
 * empty: its deadline is the start of the wall clock, long past. */
ssize_t tryReceive(Link &l, void *into, size_t capacity)
{
    static constexpr timespec kLongPast{};
    return mq_timedreceive(l.clientQDes, static_cast<char *>(into), capacity, nullptr, &kLongPast);
}

timespec spanOf(int64_t ns)
{
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / kNsPerS);
    t.tv_nsec = static_cast<long>(ns % kNsPerS);
    return t;
}

Status timedOut(Exchange &x)
{
    x.link.profile->report(x.link, Trouble::TimedOut, x.boundMs);
    markOutOfStep(x.link);
    return x.link.profile->badResponse;
}

/* The daemon this client talked to is gone: so it is for every client of
 * the process that talks to it, and each reopens the queue by name before
 * its next command instead of finding out by waiting a slice. */
Status daemonGone(Link &l, Trouble how)
{
    l.profile->report(l, how, 0);
    (void)closeQueue(l.daemonQDes);
    markOutOfStep(l);
    pthread_mutex_lock(&liveLock);
    for (Link *other = liveHead; other; other = other->nextLive)
        if (other != &l && other->profile == l.profile)
            other->daemonStale.store(true, std::memory_order_relaxed);
    pthread_mutex_unlock(&liveLock);
    return l.profile->serviceUnavailable;
}

/* A slice passed without progress: is the queue under the daemon's name
 * still the one this client holds? A daemon that restarted made a new
 * one; a daemon that stopped removed it. Any other failure to look says
 * nothing about the daemon, and the wait goes on. */
Status checkDaemon(Link &l)
{
    NoCancel unbroken;
    mqd_t now = mq_open(l.profile->daemonQueue, O_WRONLY);
    if (now == (mqd_t)-1)
        return errno == ENOENT ? daemonGone(l, Trouble::DaemonRemoved) : 0;
    QueueId id = identityOf(now);
    mq_close(now);
    return id == l.daemonId ? 0 : daemonGone(l, Trouble::DaemonReplaced);
}

/* The queue @p q was full or empty: waits until it is ready for @p events,
 * in slices, on the monotonic clock. At each slice's end the deadline is
 * looked at first, then the daemon. 0 when the call may be tried again;
 * a status when the exchange ends here (reported). @p error is set to the
 * errno of a failed ppoll, for the caller to report as its own failure. */
Status waitFor(Exchange &x, mqd_t q, short events, int &error)
{
    for (;;) {
        int64_t now = monotonicNs();
        if (x.bounded && now >= x.deadlineNs)
            return timedOut(x);
        /* An unbounded exchange starts its slice at its first wait. */
        if (x.sliceEndNs == 0) {
            x.sliceEndNs = now + kSliceNs;
        } else if (now >= x.sliceEndNs) {
            if (Status s = checkDaemon(x.link))
                return s;
            x.sliceEndNs = now + kSliceNs;
        }
        int64_t end = x.bounded && x.deadlineNs < x.sliceEndNs ? x.deadlineNs : x.sliceEndNs;
        timespec span = spanOf(end - now);
        pollfd fd{q, events, 0};
        int ready = ppoll(&fd, 1, &span, nullptr);
        if (ready > 0)
            return 0;
        if (ready < 0 && errno != EINTR) {
            error = errno;
            return 0;
        }
    }
}

/* Replaces the client queue with one under the next counter value. What
 * waited on the old one is read and wiped first; an answer still on its
 * way to the old name then finds no queue (the daemon's open fails) and
 * is never taken for a later command. */
Status moveToFreshQueue(Link &l)
{
    NoCancel unbroken;
    (void)drain(l);
    char oldName[sizeof l.clientQName];
    memcpy(oldName, l.clientQName, sizeof oldName);
    mqd_t old = l.clientQDes;
    if (int e = createClientQueue(l)) {
        memcpy(l.clientQName, oldName, sizeof oldName);
        l.clientQDes = old;
        l.profile->report(l, Trouble::Requeue, e);
        markOutOfStep(l);
        return l.profile->serviceUnavailable;
    }
    mq_close(old);
    mq_unlink(oldName);
    return 0;
}

/* Before a command goes out: the client queue holds nothing the answer
 * could be confused with, and the daemon's queue is open. */
Status getReady(Link &l)
{
    if (l.needsNewQueue.load(std::memory_order_relaxed) &&
        l.needsNewQueue.exchange(false, std::memory_order_relaxed)) {
        if (Status s = moveToFreshQueue(l))
            return s;
    } else {
        /* Drained also when the look fails; a queue that cannot be
         * drained to the end is left for a fresh one. */
        mq_attr attr;
        if ((mq_getattr(l.clientQDes, &attr) != 0 || attr.mq_curmsgs > 0) && !drain(l)) {
            if (Status s = moveToFreshQueue(l))
                return s;
        }
    }
    if (l.daemonStale.load(std::memory_order_relaxed) &&
        l.daemonStale.exchange(false, std::memory_order_relaxed) && l.daemonQDes != (mqd_t)-1)
        (void)closeQueue(l.daemonQDes);
    if (l.daemonQDes == (mqd_t)-1) {
        if (int e = openDaemonQueue(l)) {
            l.profile->report(l, Trouble::DaemonReopen, e);
            return l.profile->serviceUnavailable;
        }
    }
    return 0;
}

Status send(Exchange &x, const void *command)
{
    Link &l = x.link;
    for (;;) {
        if (mq_send(l.daemonQDes, static_cast<const char *>(command), l.profile->commandSize,
                    1) == 0)
            return 0;
        int e = errno;
        if (e == EINTR)
            continue;
        if (e == EAGAIN) {
            int failed = 0;
            if (Status s = waitFor(x, l.daemonQDes, POLLOUT, failed))
                return s;
            if (failed == 0)
                continue;
            e = failed;
        }
        l.profile->report(l, Trouble::SendFailed, e);
        return l.profile->serviceUnavailable;
    }
}

/* The first wait of an unbounded receive, blocked in the receive. An
 * interrupted receive goes on to the same end. -1 with @p error 0 when
 * the span passed in silence, or with the errno that ended it. A kernel
 * without the 64-bit time calls cannot take a deadline past 2038
 * (EOVERFLOW from the C library): the wait goes on on the monotonic
 * clock, as after a silent span. Out of line: its deadline then takes no
 * room in the frames of the longer wait that may follow. */
[[gnu::noinline]] ssize_t firstWait(Link &l, void *into, size_t capacity, int &error)
{
    timespec end = firstWaitEnd();
    for (;;) {
        ssize_t n =
            mq_timedreceive(l.clientQDes, static_cast<char *>(into), capacity, nullptr, &end);
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            error = errno == ETIMEDOUT || errno == EOVERFLOW ? 0 : errno;
            return -1;
        }
    }
}

/* The wait of a bounded receive, and of an unbounded one past its first
 * wait: tried, then waited for on the monotonic clock. Inline, as is
 * receive below: one frame fewer on the deepest path of every operation
 * (an exchange whose wait finds its daemon gone), whose stack is held to
 * its records and 1 KiB. */
[[gnu::always_inline]] inline ssize_t pollingReceive(Exchange &x, void *into, size_t capacity, Status &status, int &error)
{
    for (;;) {
        ssize_t n = tryReceive(x.link, into, capacity);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno != ETIMEDOUT) {
            error = errno;
            return -1;
        }
        if ((status = waitFor(x, x.link.clientQDes, POLLIN, error)) != 0 || error != 0)
            return -1;
    }
}

/* The receive of receiveRaw; @p error is the errno of a failed receive,
 * 0 when the wait ended otherwise (already reported). */
[[gnu::always_inline]] inline ssize_t receive(Exchange &x, void *into, Status &status, int &error)
{
    Link &l = x.link;
    error = 0;
    status = 0;
    auto capacity = static_cast<size_t>(l.profile->clientMsgSize);
    ssize_t n = -1;
    if (kWallFirstWait && !x.bounded)
        n = firstWait(l, into, capacity, error);
    if (n < 0 && error == 0) {
        /* The slice began with the first wait. */
        if (kWallFirstWait && !x.bounded && x.sliceEndNs == 0)
            x.sliceEndNs = monotonicNs() + kSliceNs - kFirstWaitNs;
        n = pollingReceive(x, into, capacity, status, error);
    }
    if (n >= 0 || status != 0)
        return n;
    markOutOfStep(l);
    status = l.profile->badResponse;
    return -1;
}

Status exchangeLocked(Exchange &x, void *command, void *answer, AfterAnswer then, void *context)
{
    Link &l = x.link;
    const Profile &p = *l.profile;
    if (Status s = getReady(l))
        return s;
    /* The reply address is the queue this client has now: it may have
     * moved since the command was built. */
    char *replyAddress = static_cast<char *>(command) + kReplyAddressOffset;
    memcpy(replyAddress, l.clientQName, p.nameWidth);
    replyAddress[p.nameWidth - 1] = '\0';

    if (Status s = send(x, command))
        return s;
    Status s = 0;
    int error = 0;
    ssize_t n = receive(x, answer, s, error);
    if (n < 0) {
        if (error != 0)
            p.report(l, Trouble::ReceiveFailed, error);
        return s;
    }
    /* An answer is known by its length; anything else is a stray (a piece
     * of a stream, a message of another exchange) and the real answer
     * may still be on its way. */
    if (static_cast<size_t>(n) != p.responseSize) {
        p.report(l, Trouble::WrongSize, n);
        wipe(answer, static_cast<size_t>(n));
        markOutOfStep(l);
        return p.badResponse;
    }
    return then ? then(x, context) : 0;
}

/* Runs when the thread is cancelled inside the exchange (the setjmp form
 * of the cleanup: the library has no exceptions, and its frames carry
 * unwind tables for the cancellation to pass them): the lock is released
 * and the next exchange starts from a fresh queue, since the answer to
 * the abandoned command may still come. */
void abandon(void *arg)
{
#if defined(__SANITIZE_ADDRESS__)
    /* The cancellation jumped back over the exchange's frames (and the
     * unwinder's) with a jump the sanitizer does not see: the stack they
     * left poisoned below this frame is given back, as after a longjmp. */
    constexpr size_t kAbandonedStack = 64 * 1024;
    char *here = static_cast<char *>(__builtin_frame_address(0));
    __asan_unpoison_memory_region(here - kAbandonedStack, kAbandonedStack);
#endif
    Link *l = static_cast<Link *>(arg);
    markOutOfStep(*l);
    pthread_mutex_unlock(l->lock);
}

} // namespace

void init(Link &l, const Profile &profile, pthread_mutex_t *lock)
{
    memset(l.clientQName, 0, sizeof l.clientQName);
    l.clientQDes = (mqd_t)-1;
    l.daemonQDes = (mqd_t)-1;
    l.clientMsg = Buffer{};
    l.profile = &profile;
    l.lock = lock;
    l.daemonId = QueueId{};
    l.timeoutMs.store(0, std::memory_order_relaxed);
    l.needsNewQueue.store(false, std::memory_order_relaxed);
    l.daemonStale.store(false, std::memory_order_relaxed);
    l.inherited = false;
    l.prevLive = l.nextLive = nullptr;
}

int createClientQueue(Link &l)
{
    const Profile &p = *l.profile;
    mq_attr attr{};
    attr.mq_maxmsg = p.clientMaxMsg;
    attr.mq_msgsize = p.clientMsgSize;
    unsigned pid = static_cast<unsigned>(getpid());
    int error = EEXIST;
    for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; attempt++) {
        char name[sizeof l.clientQName] = {};
        unsigned number = clientNumber.fetch_add(1);
        int length = p.nameClient(name, p.nameWidth, pid, number);
        /* A name cut to the field would lose the counter's last digits,
         * and every later number would give the same name: the counter
         * starts again from 0 (the names of clients long gone are free). */
        if (length < 0 || static_cast<size_t>(length) >= p.nameWidth) {
            clientNumber.compare_exchange_strong(++number, 0);
            continue;
        }
        memcpy(l.clientQName, name, sizeof name);
        mqd_t q = mq_open(name, O_RDWR | O_CREAT | O_EXCL, kClientQueueMode, &attr);
        if (q == (mqd_t)-1) {
            error = errno;
            continue;
        }
        /* The umask narrowed the mode given to mq_open (0600 under the
         * usual 022): without group write a daemon that answers as a
         * member of the group could not open the queue. */
        (void)fchmod(q, kClientQueueMode);
        l.clientQDes = q;
        return 0;
    }
    return error;
}

int openDaemonQueue(Link &l)
{
    mqd_t q = mq_open(l.profile->daemonQueue, O_WRONLY | O_NONBLOCK);
    if (q == (mqd_t)-1)
        return errno;
    l.daemonQDes = q;
    l.daemonId = identityOf(q);
    return 0;
}

QueueId identityOf(mqd_t q)
{
    struct stat st;
    if (fstat(q, &st) != 0)
        return QueueId{};
    return QueueId{st.st_dev, st.st_ino};
}

void adopt(Link &l)
{
    pthread_once(&forkHandlersOnce, registerForkHandlers);
    pthread_mutex_lock(&liveLock);
    l.prevLive = nullptr;
    l.nextLive = liveHead;
    if (liveHead)
        liveHead->prevLive = &l;
    liveHead = &l;
    pthread_mutex_unlock(&liveLock);
}

void forget(Link &l)
{
    if (l.inherited)
        return;
    pthread_mutex_lock(&liveLock);
    if (l.prevLive)
        l.prevLive->nextLive = l.nextLive;
    else if (liveHead == &l)
        liveHead = l.nextLive;
    if (l.nextLive)
        l.nextLive->prevLive = l.prevLive;
    l.prevLive = l.nextLive = nullptr;
    pthread_mutex_unlock(&liveLock);
}

bool refuseInherited(const Link &l)
{
    if (!l.inherited)
        return false;
    l.profile->report(l, Trouble::Inherited, 0);
    return true;
}

/* Takes the client's lock within the bound, which starts now: a call that
 * waits for another one (a thread sharing the client, or any client of a
 * library with one lock) spends its bound on that wait too. Then the
 * exchange's clock is set under the lock. False when the bound passed
 * first (reported); the holder of the lock is not disturbed. */
bool lockWithin(Exchange &x)
{
    Link &l = x.link;
    UInt32 ms = l.timeoutMs.load(std::memory_order_relaxed);
    if (ms == 0) {
        pthread_mutex_lock(l.lock);
        return true;
    }
    int64_t start = monotonicNs();
    int64_t deadline = start + static_cast<int64_t>(ms) * kNsPerMs;
    if (pthread_mutex_trylock(l.lock) != 0) {
        timespec until = spanOf(deadline);
        if (pthread_mutex_clocklock(l.lock, CLOCK_MONOTONIC, &until) != 0) {
            l.profile->report(l, Trouble::LockTimedOut, ms);
            return false;
        }
        start = monotonicNs();
    }
    x.bounded = true;
    x.boundMs = ms;
    x.deadlineNs = deadline;
    x.sliceEndNs = start + kSliceNs;
    return true;
}

Status exchange(Link &l, void *command, void *answer, AfterAnswer then, void *context)
{
    if (refuseInherited(l))
        return l.profile->badArgument;
    Exchange x{l};
    if (!lockWithin(x))
        return l.profile->badResponse;
    /* Volatile: it lives across the cleanup handler's setjmp. */
    volatile Status s = 0;
    pthread_cleanup_push(abandon, &l);
    s = exchangeLocked(x, command, answer, then, context);
    pthread_cleanup_pop(0);
    pthread_mutex_unlock(l.lock);
    return s;
}

ssize_t receiveRaw(Exchange &x, void *into, Status &status, int &error)
{
    return receive(x, into, status, error);
}

bool drain(Link &l)
{
    if (l.clientQDes == (mqd_t)-1 || !l.clientMsg.data)
        return false;
    /* Each receive returns at once when nothing waits. Bounded, so a
     * daemon that keeps writing cannot hold the client here: four times
     * the queue's depth is what was there and what a daemon still
     * writing (the tail of a stream) adds meanwhile. A queue still not
     * empty then is left for a fresh one, so the bound only decides when
     * to give up, never what is taken. */
    for (long i = 0; i < 4 * l.profile->clientMaxMsg; i++) {
        ssize_t n = tryReceive(l, l.clientMsg.data, l.clientMsg.size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == ETIMEDOUT;
        }
        /* It may have been an answer with card data. */
        wipe(l.clientMsg.data, static_cast<size_t>(n));
    }
    return false;
}

void followQueue(mqd_t &held, QueueId &heldId, const char *name)
{
    mqd_t now = mq_open(name, O_WRONLY);
    if (now == (mqd_t)-1) {
        if (errno == ENOENT && held != (mqd_t)-1)
            (void)closeQueue(held);
        return;
    }
    QueueId id = identityOf(now);
    if (held != (mqd_t)-1 && id == heldId) {
        mq_close(now);
        return;
    }
    if (held != (mqd_t)-1)
        mq_close(held);
    held = now;
    heldId = id;
}

void wipe(void *p, size_t n)
{
    explicit_bzero(p, n);
}

} // namespace zel::core
