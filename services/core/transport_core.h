/*
 * transport_core.h - the transport core both client libraries are built on: one
 * client's record and what New opens and Free closes (client.cpp), and
 * the one exchange that carries a command to its daemon and the answer
 * back, with the queue steps below New and Free (transport_core.cpp).
 *
 * Built once as the object library zel_core and linked into each shipped
 * library (hidden, so each library has its own copy of the state below);
 * what differs between the libraries (names, sizes, statuses, log
 * wordings) comes in a Profile. The core promises:
 *
 *   - in step: nothing that waits on the client queue before a command is
 *     sent is taken as its answer (it is drained and wiped), and after an
 *     exchange that did not end cleanly the client moves to a fresh queue
 *     under the next counter value, so a late answer has nowhere to land;
 *   - a daemon that removed or replaced its command queue is noticed
 *     within a second while the client waits on it (the waits run in
 *     slices of at most kSliceNs), and the next call reopens the queue by
 *     name;
 *   - an optional limit on the whole exchange, the wait for the lock and
 *     the stream included, of up to 0xFFFFFFFF ms on every target;
 *   - a bound counts on the monotonic clock: a step of the wall clock
 *     neither shortens nor stretches it; in an exchange without a bound
 *     such a step moves only the moment the daemon is looked at, never
 *     the answer;
 *   - a thread cancelled inside an exchange releases the lock and leaves
 *     the client to move to a fresh queue;
 *   - a client belongs to the process that made it: after fork() the
 *     child's copies are marked inherited and refuse every call.
 */
#ifndef ZEL_CORE_TRANSPORT_CORE_H
#define ZEL_CORE_TRANSPORT_CORE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mqueue.h>
#include <new>
#include <pthread.h>
#include <sys/types.h>

#include "BaseTypes.h"

namespace zel::core {

/* The longest a client waits on a queue before it looks whether the
 * daemon is still the one it talks to. */
constexpr int64_t kSliceNs = 1000000000;

/* Where a command carries its reply address: right after its 32-bit code,
 * in the records of both libraries (each checks its own against this). */
constexpr size_t kReplyAddressOffset = sizeof(int32_t);

/* How many counter values New tries when a queue of the name exists. */
constexpr int kNameAttempts = 16;

/* Mode of a client queue: the daemon writes to it as its owner or as a
 * member of its group. Set on the descriptor, so the umask cannot narrow it. */
constexpr mode_t kClientQueueMode = 0620;

/* What went wrong, for the library to put in its own words. */
enum class Trouble : unsigned char {
    SendFailed,      /* value: errno */
    ReceiveFailed,   /* value: errno */
    WrongSize,       /* value: the length received */
    DaemonRemoved,   /* the command queue is no longer under its name */
    DaemonReplaced,  /* another queue is under its name */
    DaemonReopen,    /* value: errno of the reopen by name */
    TimedOut,        /* value: the limit in milliseconds */
    LockTimedOut,    /* value: the limit; another call held the client all along */
    Inherited,       /* a call on a client of the parent process */
    Requeue,         /* value: errno; no fresh client queue could be made */
    /* Opening and closing a client. */
    CreateFailed,      /* value: errno; the link's clientQName is the last name tried */
    AttributesFailed,  /* value: errno of mq_getattr on the client queue */
    NoMemory,          /* value: the size of the receive buffer asked for */
    CloseClientFailed, /* value: errno */
    UnlinkFailed,      /* value: errno */
    CloseDaemonFailed, /* value: errno */
};

struct Link;

/* The facts and words of one library. */
struct Profile {
    const char *daemonQueue;      /* the daemon's command queue */
    size_t nameWidth;             /* reply address field, terminator included */
    long clientMaxMsg;
    long clientMsgSize;           /* also the capacity of every receive */
    size_t commandSize;
    size_t responseSize;          /* an answer is known by this length alone */
    Status clientCreate;          /* no client queue could be made */
    Status queueUnreadable;       /* its attributes could not be read */
    Status noMemory;
    Status badArgument;           /* also a call on an inherited client */
    Status serviceUnavailable;
    Status badResponse;
    const char *noRecord;         /* New's log line when no record could be had */
    /* Formats a client queue name (a constant format per library);
     * snprintf's result, so a name that did not fit is known. */
    int (*nameClient)(char *out, size_t size, unsigned pid, unsigned number);
    void (*report)(const Link &link, Trouble what, int64_t value);
};

/* Identity of a queue: a queue descriptor is a file descriptor. */
struct QueueId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const QueueId &) const = default;
};

/* One client's side of the link. The first four fields are what every
 * operation of the libraries knows a client by. */
struct Link {
    char   clientQName[24]; /* the reply queue, 0-terminated; sent in every command */
    mqd_t  clientQDes;      /* reply queue, read and write, blocking; -1 while not open */
    mqd_t  daemonQDes;      /* daemon's command queue, write only, non-blocking; -1 while not open */
    Buffer clientMsg;       /* receive buffer for drains and stream tails */

    const Profile *profile;
    pthread_mutex_t *lock;  /* the client's own, or the library's one lock */
    QueueId daemonId;
    std::atomic<UInt32> timeoutMs;    /* 0: no limit */
    std::atomic<bool> needsNewQueue;  /* a late answer may still arrive */
    std::atomic<bool> daemonStale;    /* another client saw the daemon go */
    bool inherited;                   /* made by the parent of this process */
    Link *prevLive, *nextLive;
};

/* One exchange under way, on its caller's stack: the client it runs on
 * and its clock. */
struct Exchange {
    Link &link;
    bool bounded = false;   /* it has a deadline */
    UInt32 boundMs = 0;     /* its limit, as it was when it began */
    int64_t deadlineNs = 0; /* CLOCK_MONOTONIC, when bounded */
    int64_t sliceEndNs = 0; /* CLOCK_MONOTONIC: the daemon is looked at; 0 until
                             * an unbounded exchange first waits on a poll */
};

/* Work that goes on under the lock after the answer (a stream). */
using AfterAnswer = Status (*)(Exchange &exchange, void *context);

/* Sets the fields of a link that is not open yet. */
void init(Link &link, const Profile &profile, pthread_mutex_t *lock);

/* New's first steps for both libraries: the process's limit of queue
 * memory raised as far as it goes, then @p size zeroed bytes for the
 * record, or nullptr (profile.noRecord logged). */
void *allocateRecord(const Profile &profile, size_t size);

/* A library's client record (a Link first), made by New and released by
 * Free: allocated, constructed and its link initialised; nullptr when
 * there was no memory. */
template <class Client>
Client *makeClient(const Profile &profile, pthread_mutex_t *lock = nullptr)
{
    void *memory = allocateRecord(profile, sizeof(Client));
    if (!memory)
        return nullptr;
    auto *c = new (memory) Client;
    init(*c, profile, lock);
    return c;
}

/* Free for both libraries: the link closed (see close), then what is the
 * library's own (@p closeOwn, when there is any), then the record
 * destroyed and freed. */
void freeRecord(void *record);
template <class Client>
void releaseClient(Client *c, void (*closeOwn)(Client *) = nullptr)
{
    close(*c);
    if (closeOwn)
        closeOwn(c);
    c->~Client();
    freeRecord(c);
}

/* SetResponseTimeout's part for both libraries: the bound of the exchanges
 * that begin from now on, 0 for none; profile.badArgument for an inherited
 * client (reported). */
Status setResponseTimeout(Link &link, UInt32 milliseconds);

/* Opens an initialised link: its client queue, a receive buffer as large
 * as the queue's messages, the daemon's command queue; then adds it to
 * the live clients. 0, or the profile's status of the step that failed,
 * reported; what was made stays for close(). */
Status open(Link &link);

/* Closes what is open, removes the client queue (not an inherited
 * client's: it is the parent's) and wipes and frees the buffer. Every
 * step runs, whatever the one before it did; failures are reported. */
void close(Link &link);

/* For a queue a library writes to beside the link (the UI event queue):
 * opened write-only, up to @p attempts times at once. 0 or the errno of
 * the last attempt; @p held stays -1 then. */
int openQueue(mqd_t &held, QueueId &heldId, const char *name, int attempts);

/* Closes @p held and sets it to -1. 0 or the errno of the close. */
int closeQueue(mqd_t &held);

/* Creates the client queue under the next free counter value (at most
 * kNameAttempts tries past existing names), mode kClientQueueMode.
 * 0 or the errno of the last try. */
int createClientQueue(Link &link);

/* Opens the daemon's command queue by name and notes its identity.
 * 0 or errno. */
int openDaemonQueue(Link &link);

/* Adds a created client to the process's live clients (for fork). */
void adopt(Link &link);
/* Takes it out again; for an inherited client, nothing to do. */
void forget(Link &link);

/* One exchange: sends @p command (profile->commandSize bytes; its reply
 * address is set to the client's queue of the moment) and receives the answer into @p answer, which holds profile->clientMsgSize
 * bytes. @p then runs under the lock after an answer of the right length.
 * profile->badArgument for an inherited client (logged), else 0 or the
 * library's statuses. */
Status exchange(Link &link, void *command, void *answer, AfterAnswer then = nullptr,
                void *context = nullptr);

/* Inside @p then: one raw message of the stream into @p into (capacity
 * profile->clientMsgSize), within the exchange's deadline. The length, or
 * -1 with the status in @p status; @p error is then the errno of a failed
 * receive, for the caller to report in its words, or 0 for a time-out or
 * a daemon gone (reported already). */
ssize_t receiveRaw(Exchange &exchange, void *into, Status &status, int &error);

/* The exchange ended out of step (a wrong answer, a stream error): the
 * next command goes out from a fresh queue. */
inline void markOutOfStep(Link &link)
{
    link.needsNewQueue.store(true, std::memory_order_relaxed);
}

/* True when the call must be refused because the client belongs to the
 * parent process; the refusal is reported. */
bool refuseInherited(const Link &link);

/* Keeps @p held the queue now under @p name: reopens it when the queue
 * was replaced, closes it (-1) when it was removed. For queues the
 * library writes to outside an exchange (the UI event queue). */
void followQueue(mqd_t &held, QueueId &heldId, const char *name);
QueueId identityOf(mqd_t q);

/* Reads and wipes whatever waits on the client queue; true when it is
 * empty now. */
bool drain(Link &link);

/* A wipe the compiler cannot drop as a dead store. */
void wipe(void *p, size_t n);

} // namespace zel::core

#endif /* ZEL_CORE_TRANSPORT_CORE_H */
