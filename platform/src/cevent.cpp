/*
 * cevent.cpp - the event library for host builds.
 *
 * A process has one event channel: a POSIX queue named "/cev" followed by
 * the process id in lower-case hexadecimal, and a dispatcher thread that
 * reads it. CEvent_Send opens a process's queue by name and posts one
 * small record; the dispatcher hands each event to every live event object
 * of the process. Several objects may live at once (each PICC_New makes
 * one); the channel is opened with the first and closed with the last.
 * A channel belongs to the process that opened it: a forked child never
 * closes, drains or removes its parent's queue, and opens its own when it
 * makes an object.
 *
 * Handlers run with the library's lock held (a recursive mutex): on the
 * dispatcher thread for events that arrive while their object is not
 * blocked, and on the thread that calls CEvent_UnblockEvents for the
 * events held back. Holding the lock while handlers run is what makes the
 * guarantees simple:
 *  - once CEvent_UnregisterEventHandler returns, its registration is not
 *    called again;
 *  - held events are delivered in arrival order, all of them before any
 *    event that arrives after the unblock began;
 *  - a handler may register, unregister, block and unblock (the lock is
 *    recursive), but CEvent_New and CEvent_Free are refused inside a
 *    handler, because they would change the object list being walked or
 *    wait for the dispatcher from the dispatcher itself.
 *
 * Results: 0 success; 1 not found (a handle not registered on the object,
 * or no event queue for the target process); 2 the target's queue stayed
 * full for a second; 3 bad argument (NULL or freed object, NULL pointer,
 * min > max); 4 called inside a handler; 5 out of resources;
 * CEVENT_ALREADY_REGISTERED (6) for a repeated registration.
 */
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mqueue.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "CEvent.h"
#include "event_object.h"

namespace {

using zel::platform::kBadArgument;
using zel::platform::kInHandler;
using zel::platform::kNoResources;
using zel::platform::kNotFound;
using zel::platform::kOk;
using zel::platform::kQueueFull;

constexpr long kQueueDepth = 10;

int64_t monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
constexpr unsigned kEventPriority = 1;
/* Above the events, so a closing channel stops before what is queued. */
constexpr unsigned kStopPriority = 2;

/* The record on an event queue. The kind words make a stray message of
 * the right length unlikely to pass for an event. */
struct Record {
    UInt32 kind;
    UInt32 event;
};
constexpr UInt32 kEventRecord = 0x45564e54;
constexpr UInt32 kStopRecord = 0x53544f50;

} // namespace

struct CEvent : zel::platform::EventObject {
    CEvent *next = nullptr;
};

namespace {

using zel::platform::deliveryDepth;

/* Guards the object list and every object (see the file comment). */
std::recursive_mutex stateLock;
/* Serialises CEvent_New and CEvent_Free, so the channel is opened and
 * closed by one thread at a time. Never taken while handlers run. */
std::mutex lifeLock;

/* Live objects in creation order. A plain list with no destructor: the
 * dispatcher may still run while static destructors do at exit. */
CEvent *firstObject;
UInt32 lastHandle;

struct Channel {
    bool open;
    pid_t owner;
    mqd_t queue;
    pthread_t dispatcher;
    char name[32];
};
Channel channel;
/* Set before the stop record is sent; read by the dispatcher. */
std::atomic<bool> channelStopping{false};
pthread_once_t processHooksOnce = PTHREAD_ONCE_INIT;

void queueName(char (&name)[32], pid_t pid)
{
    snprintf(name, sizeof name, "/cev%x", static_cast<unsigned>(pid));
}

bool isLive(const CEvent *obj)
{
    for (const CEvent *o = firstObject; o; o = o->next)
        if (o == obj)
            return true;
    return false;
}

void arrive(UInt32 event)
{
    std::lock_guard<std::recursive_mutex> guard(stateLock);
    for (CEvent *obj = firstObject; obj; obj = obj->next)
        obj->post(event);
}

void *dispatch(void *)
{
    for (;;) {
        Record r{};
        ssize_t n = mq_receive(channel.queue, reinterpret_cast<char *>(&r), sizeof r, nullptr);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return nullptr;
        }
        if (n != static_cast<ssize_t>(sizeof r))
            continue;
        /* Only the channel's own closing may stop it: the queue is
         * writable by other processes. */
        if (r.kind == kStopRecord && channelStopping.load())
            return nullptr;
        if (r.kind == kEventRecord)
            arrive(r.event);
    }
}

/* The channel in memory is this process's own. A forked child inherits
 * the record, the descriptor of the parent's queue and the object list,
 * but neither the dispatcher nor the queue: those stay the parent's. */
bool channelIsOurs()
{
    return channel.open && channel.owner == getpid();
}

/* A process that ends with an object still live (an application that
 * never frees it) must not leave its queue in the system. A forked child
 * inherits the hook but not the queue, hence the owner test. */
void removeQueueAtExit()
{
    if (channelIsOurs())
        mq_unlink(channel.name);
}

/* The locks may have been held by a thread of the parent that the child
 * does not have; nothing in the child can release them, so it starts with
 * new ones. stateLock is taken across the fork, so the object list is
 * whole in the child; lifeLock is not, because a thread that closes the
 * channel holds it while it waits for the dispatcher, which may be the
 * thread that forks. */
void beforeFork()
{
    stateLock.lock();
}

void afterForkInParent()
{
    stateLock.unlock();
}

void afterForkInChild()
{
    new (&stateLock) std::recursive_mutex;
    new (&lifeLock) std::mutex;
}

void registerProcessHooks()
{
    atexit(removeQueueAtExit);
    pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
}

Status openChannel()
{
    queueName(channel.name, getpid());
    /* A queue of this name can only be a leftover of an earlier process
     * that had our process id. */
    mq_unlink(channel.name);

    mq_attr attr{};
    attr.mq_maxmsg = kQueueDepth;
    attr.mq_msgsize = sizeof(Record);
    /* Writable by everyone: daemons may run as other users. */
    mqd_t q = mq_open(channel.name, O_RDWR | O_CREAT | O_EXCL, 0622, &attr);
    if (q == (mqd_t)-1)
        return kNoResources;

    channel.queue = q;
    channelStopping = false;

    /* The dispatcher takes no signals: the application's signals go to
     * its own threads. */
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    int rc = pthread_create(&channel.dispatcher, nullptr, dispatch, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (rc != 0) {
        mq_close(q);
        mq_unlink(channel.name);
        return kNoResources;
    }

    channel.owner = getpid();
    channel.open = true;
    pthread_once(&processHooksOnce, registerProcessHooks);
    return kOk;
}

/* A child lets go of the channel it inherited: it closes its copy of the
 * descriptor, and sends nothing into the parent's queue, joins no thread
 * and removes no queue. */
void forgetInheritedChannel()
{
    mq_close(channel.queue);
    channel.open = false;
}

void closeChannel()
{
    if (!channelIsOurs()) {
        forgetInheritedChannel();
        return;
    }
    channelStopping = true;
    Record stop{kStopRecord, 0};
    /* Blocks only while the queue is full, and the dispatcher is draining
     * it: no handler runs, the last object is gone. */
    while (mq_send(channel.queue, reinterpret_cast<const char *>(&stop), sizeof stop,
                   kStopPriority) != 0 && errno == EINTR) {
    }
    pthread_join(channel.dispatcher, nullptr);
    mq_close(channel.queue);
    mq_unlink(channel.name);
    channel.open = false;
}

} // namespace

extern "C" {

__attribute__((visibility("default")))
Status CEvent_New(CEvent **obj)
{
    if (!obj)
        return kBadArgument;
    *obj = nullptr;
    if (deliveryDepth > 0)
        return kInHandler;

    std::lock_guard<std::mutex> life(lifeLock);
    auto *created = new (std::nothrow) CEvent{};
    if (!created)
        return kNoResources;
    if (channel.open && !channelIsOurs())
        forgetInheritedChannel();
    if (!channel.open) {
        if (Status s = openChannel()) {
            delete created;
            return s;
        }
    }

    std::lock_guard<std::recursive_mutex> guard(stateLock);
    CEvent **tail = &firstObject;
    while (*tail)
        tail = &(*tail)->next;
    *tail = created;
    *obj = created;
    return kOk;
}

__attribute__((visibility("default")))
Status CEvent_RegisterForEvents(CEvent *obj, UInt32 min, UInt32 max,
                                CEvent_HandlerFn handler, UInt32 *handle)
{
    if (!handler || !handle || min > max)
        return kBadArgument;

    std::lock_guard<std::recursive_mutex> guard(stateLock);
    if (!isLive(obj))
        return kBadArgument;
    if (UInt32 existing = obj->find(min, max, handler)) {
        *handle = existing;
        return CEVENT_ALREADY_REGISTERED;
    }
    if (++lastHandle == 0)
        ++lastHandle;
    obj->add(lastHandle, min, max, handler);
    *handle = lastHandle;
    return kOk;
}

__attribute__((visibility("default")))
Status CEvent_BlockEvents(CEvent *obj)
{
    std::lock_guard<std::recursive_mutex> guard(stateLock);
    if (!isLive(obj))
        return kBadArgument;
    obj->block();
    return kOk;
}

__attribute__((visibility("default")))
Status CEvent_UnblockEvents(CEvent *obj)
{
    std::lock_guard<std::recursive_mutex> guard(stateLock);
    if (!isLive(obj))
        return kBadArgument;
    obj->unblock();
    return kOk;
}

__attribute__((visibility("default")))
Status CEvent_UnregisterEventHandler(CEvent *obj, UInt32 handle)
{
    std::lock_guard<std::recursive_mutex> guard(stateLock);
    if (!isLive(obj))
        return kBadArgument;
    return obj->remove(handle) ? kOk : kNotFound;
}

__attribute__((visibility("default")))
Status CEvent_Free(CEvent *obj)
{
    if (!obj)
        return kBadArgument;
    if (deliveryDepth > 0)
        return kInHandler;

    std::lock_guard<std::mutex> life(lifeLock);
    bool last;
    {
        std::lock_guard<std::recursive_mutex> guard(stateLock);
        CEvent **link = &firstObject;
        while (*link && *link != obj)
            link = &(*link)->next;
        if (!*link)
            return kBadArgument;
        *link = obj->next;
        delete obj;
        last = firstObject == nullptr;
    }
    /* Outside stateLock: the dispatcher may be waiting for it. */
    if (last)
        closeChannel();
    return kOk;
}

__attribute__((visibility("default")))
Status CEvent_Send(pid_t pid, UInt32 event)
{
    if (pid <= 0)
        return kBadArgument;
    char name[32];
    queueName(name, pid);
    mqd_t q = mq_open(name, O_WRONLY | O_NONBLOCK);
    if (q == (mqd_t)-1)
        return errno == ENOENT ? kNotFound : kNoResources;

    /* A sender is a daemon: it waits a little for a busy process, never
     * for good, and on the monotonic clock, so that a step of the wall
     * clock neither stretches nor cuts the wait. */
    constexpr int64_t kWaitNs = 1000000000;
    int64_t end = monotonicNs() + kWaitNs;
    Record r{kEventRecord, event};
    int err = 0;
    for (;;) {
        if (mq_send(q, reinterpret_cast<const char *>(&r), sizeof r, kEventPriority) == 0) {
            err = 0;
            break;
        }
        err = errno;
        if (err == EINTR)
            continue;
        if (err != EAGAIN)
            break;
        int64_t left = end - monotonicNs();
        if (left <= 0)
            break;
        timespec span{static_cast<time_t>(left / kWaitNs), static_cast<long>(left % kWaitNs)};
        pollfd fd{q, POLLOUT, 0};
        if (ppoll(&fd, 1, &span, nullptr) < 0 && errno != EINTR) {
            err = errno;
            break;
        }
    }
    mq_close(q);
    if (err == 0)
        return kOk;
    return err == EAGAIN ? kQueueFull : kNoResources;
}

} // extern "C"
