/*
 * transport_core.cpp - the transport core: client queue names, the exchange in
 * time slices, the drain, the move to a fresh queue, and fork.
 *
 * The fast path of an exchange is one mq_getattr (does anything wait on
 * the client queue?), one mq_timedsend and one mq_timedreceive; the clock
 * reads are vDSO calls. Everything else runs only when something went
 * wrong or a slice passed without progress.
 */
#include "transport_core.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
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

constexpr Status kInheritedStatus = 3;
constexpr long kNsPerMs = 1000000L;
constexpr long kNsPerS = 1000000000L;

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

void addMs(timespec &t, long ms)
{
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * kNsPerMs;
    if (t.tv_nsec >= kNsPerS) {
        t.tv_sec++;
        t.tv_nsec -= kNsPerS;
    }
}

/* Starts the next slice of waiting: its end, as the timed queue calls
 * take it (CLOCK_REALTIME), is at most a slice away and never past the
 * exchange's deadline. False once the deadline has passed. The deadline
 * itself is kept on the monotonic clock, so a change of the wall clock
 * neither shortens nor stretches it. One slice serves every send and
 * receive of the exchange until it expires, so the fast path reads the
 * clock once. */
bool newSlice(Link &l)
{
    long ms = kSliceMs;
    if (l.bounded) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t left = (static_cast<int64_t>(l.deadline.tv_sec) - now.tv_sec) * kNsPerS +
                       (l.deadline.tv_nsec - now.tv_nsec);
        if (left <= 0)
            return false;
        int64_t leftMs = (left + kNsPerMs - 1) / kNsPerMs;
        if (leftMs < ms)
            ms = static_cast<long>(leftMs);
    }
    clock_gettime(CLOCK_REALTIME, &l.sliceEnd);
    addMs(l.sliceEnd, ms);
    return true;
}

void startClock(Link &l)
{
    UInt32 ms = l.timeoutMs.load(std::memory_order_relaxed);
    l.bounded = ms != 0;
    if (l.bounded) {
        clock_gettime(CLOCK_MONOTONIC, &l.deadline);
        addMs(l.deadline, static_cast<long>(ms));
    }
    (void)newSlice(l);
}

Status timedOut(Link &l)
{
    l.profile->report(Trouble::TimedOut, static_cast<long>(l.timeoutMs.load()));
    markOutOfStep(l);
    return l.profile->badResponse;
}

/* The daemon this client talked to is gone: so it is for every client of
 * the process that talks to it, and each reopens the queue by name before
 * its next command instead of finding out by waiting a slice. */
Status daemonGone(Link &l, Trouble how)
{
    l.profile->report(how, 0);
    mq_close(l.daemonQDes);
    l.daemonQDes = (mqd_t)-1;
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
        l.profile->report(Trouble::Requeue, e);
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
        l.daemonStale.exchange(false, std::memory_order_relaxed) && l.daemonQDes != (mqd_t)-1) {
        mq_close(l.daemonQDes);
        l.daemonQDes = (mqd_t)-1;
    }
    if (l.daemonQDes == (mqd_t)-1) {
        if (int e = openDaemonQueue(l)) {
            l.profile->report(Trouble::DaemonReopen, e);
            return l.profile->serviceUnavailable;
        }
    }
    return 0;
}

Status send(Link &l, const void *command)
{
    for (;;) {
        if (mq_timedsend(l.daemonQDes, static_cast<const char *>(command),
                         l.profile->commandSize, 1, &l.sliceEnd) == 0)
            return 0;
        int e = errno;
        if (e == EINTR)
            continue;
        if (e == ETIMEDOUT) {
            if (!newSlice(l))
                return timedOut(l);
            if (Status s = checkDaemon(l))
                return s;
            continue;
        }
        l.profile->report(Trouble::SendFailed, e);
        return l.profile->serviceUnavailable;
    }
}

/* The receive of receiveRaw; @p error is the errno of a failed receive,
 * 0 when the wait ended otherwise (already reported). */
ssize_t receive(Link &l, void *into, Status &status, int &error)
{
    error = 0;
    for (;;) {
        ssize_t n = mq_timedreceive(l.clientQDes, static_cast<char *>(into),
                                    static_cast<size_t>(l.profile->clientMsgSize), nullptr,
                                    &l.sliceEnd);
        if (n >= 0)
            return n;
        int e = errno;
        if (e == EINTR)
            continue;
        if (e == ETIMEDOUT) {
            if (!newSlice(l)) {
                status = timedOut(l);
                return -1;
            }
            if ((status = checkDaemon(l)) != 0)
                return -1;
            continue;
        }
        error = e;
        markOutOfStep(l);
        status = l.profile->badResponse;
        return -1;
    }
}

Status exchangeLocked(Link &l, void *command, void *answer, AfterAnswer then, void *context)
{
    const Profile &p = *l.profile;
    if (Status s = getReady(l))
        return s;
    /* The reply address is the queue this client has now: it may have
     * moved since the command was built. */
    memcpy(static_cast<char *>(command) + sizeof(int32_t), l.clientQName, p.nameWidth);
    static_cast<char *>(command)[sizeof(int32_t) + p.nameWidth - 1] = '\0';

    startClock(l);
    if (Status s = send(l, command))
        return s;
    Status s = 0;
    int error = 0;
    ssize_t n = receive(l, answer, s, error);
    if (n < 0) {
        if (error != 0)
            p.report(Trouble::ReceiveFailed, error);
        return s;
    }
    /* An answer is known by its length; anything else is a stray (a piece
     * of a stream, a message of another exchange) and the real answer
     * may still be on its way. */
    if (static_cast<size_t>(n) != p.responseSize) {
        p.report(Trouble::WrongSize, static_cast<long>(n));
        wipe(answer, static_cast<size_t>(n));
        markOutOfStep(l);
        return p.badResponse;
    }
    return then ? then(l, context) : 0;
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
    l.bounded = false;
    l.deadline = timespec{};
    l.sliceEnd = timespec{};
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
    mqd_t q = mq_open(l.profile->daemonQueue, O_WRONLY);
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
    l.profile->report(Trouble::Inherited, 0);
    return true;
}

Status exchange(Link &l, void *command, void *answer, AfterAnswer then, void *context)
{
    if (refuseInherited(l))
        return kInheritedStatus;
    pthread_mutex_lock(l.lock);
    /* Volatile: it lives across the cleanup handler's setjmp. */
    volatile Status s = 0;
    pthread_cleanup_push(abandon, &l);
    s = exchangeLocked(l, command, answer, then, context);
    pthread_cleanup_pop(0);
    pthread_mutex_unlock(l.lock);
    return s;
}

ssize_t receiveRaw(Link &l, void *into, Status &status, int &error)
{
    return receive(l, into, status, error);
}

bool drain(Link &l)
{
    if (l.clientQDes == (mqd_t)-1 || !l.clientMsg.data)
        return false;
    /* A moment long past: the receive returns at once when nothing waits.
     * Bounded, so a daemon that keeps writing cannot hold the client here. */
    const timespec past{0, 0};
    for (long i = 0; i < 4 * l.profile->clientMaxMsg; i++) {
        ssize_t n = mq_timedreceive(l.clientQDes, reinterpret_cast<char *>(l.clientMsg.data),
                                    l.clientMsg.size, nullptr, &past);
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
        if (errno == ENOENT && held != (mqd_t)-1) {
            mq_close(held);
            held = (mqd_t)-1;
        }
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
